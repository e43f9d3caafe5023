#pragma once
// The web window's bridge object, the one object the page reaches through Qt WebChannel. In a
// header of its own so that moc's output compiles apart from the window.
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <exception>
#include <string>
#include <utility>

#include "acars/common/json.hpp"
#include "acars/web/bridge.hpp"

namespace acars::web {

// The one object the page reaches: `call` and `state` return at once, and the answer comes back
// later through `answered` or `stated` with the call's number, on this object's (the window's)
// thread.
class BridgeObject final : public QObject {
  Q_OBJECT

 public:
  explicit BridgeObject(Bridge& bridge) : bridge_(bridge) {}

  Q_INVOKABLE void call(int id, const QString& name, const QString& args) {
    Json list;
    try {
      list = parse_json(args.toStdString());
    } catch (const std::exception&) {
      list = Json::array();
    }
    // The bridge lets go of its answers before this object goes, so the pointer stays good.
    bridge_.call_text(name.toStdString(), std::move(list), [this, id](const std::string& answer) {
      QMetaObject::invokeMethod(
          this, [this, id, text = QString::fromStdString(answer)] { emit answered(id, text); },
          Qt::QueuedConnection);
    });
  }

  // The page state for a page that holds the one numbered `held` (0: none): `stated` gets the
  // text's serial, and the text itself only when the page does not hold it already.
  Q_INVOKABLE void state(int id, qint64 held) {
    bridge_.call_text("state", Json::array(), [this, id, held](const std::string& answer) {
      QMetaObject::invokeMethod(
          this,
          [this, id, held, text = answer] {
            const SentStates::Sent sent = sent_.note(text, held);
            emit stated(id, sent.serial, sent.same ? QString() : QString::fromStdString(text));
          },
          Qt::QueuedConnection);
    });
  }

 signals:
  void answered(int id, const QString& answer);
  // An empty `answer`: the state is still the one numbered `serial`, which the page holds.
  void stated(int id, qint64 serial, const QString& answer);

 private:
  Bridge& bridge_;
  SentStates sent_;  // on the window's thread
};

}  // namespace acars::web
