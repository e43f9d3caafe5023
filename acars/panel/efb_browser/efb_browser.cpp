#include "acars/panel/efb_browser/efb_browser.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QString>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "acars/panel/efb_browser/load_failure.hpp"
#include "acars/panel/efb_window.hpp"

namespace acars::panel {

namespace {

// Chromium's number for a navigation that was cancelled.
constexpr int kNavigationAborted = -3;

QString efb_qt_text(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A page the EFB opened as a new window: its address goes to the system browser (web
// addresses only), and the page goes.
class SystemBrowserPage final : public QWebEnginePage {
 public:
  SystemBrowserPage(QWebEngineProfile* profile, QObject* parent)
      : QWebEnginePage(profile, parent) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (opens_in_browser(url.toString(QUrl::FullyEncoded).toStdString()))
      QDesktopServices::openUrl(url);
    deleteLater();
    return false;
  }
};

class EfbPage final : public QWebEnginePage {
 public:
  explicit EfbPage(QWebEngineProfile* profile) : QWebEnginePage(profile) {}

 protected:
  QWebEnginePage* createWindow(WebWindowType) override {
    return new SystemBrowserPage(profile(), this);
  }
};

}  // namespace

std::string efb_failure_code(const QWebEngineLoadingInfo& info) {
  if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) return "Unknown";
  if (info.errorCode() == kNavigationAborted) return "OperationCanceled";
  std::string text = info.errorString().toStdString();
  if (text.rfind("net::", 0) == 0) text.erase(0, 5);
  return text.empty() ? "Error " + std::to_string(info.errorCode()) : text;
}

int efb_main(int argc, char** argv) {
  const std::optional<EfbHandOver> start = read_hand_over(std::cin);
  if (!start) return kEfbRefused;
  const std::filesystem::path storage = storage_folder();
  std::error_code ec;
  std::filesystem::create_directories(storage, ec);

  int qt_argc = argc;
  QApplication app(qt_argc, argv);
  // A named profile keeps its storage on disk: the pilot stays signed in to the EFB.
  QWebEngineProfile profile(QStringLiteral("efb"));
  profile.setPersistentStoragePath(efb_qt_text(storage.string()));
  profile.setCachePath(efb_qt_text((storage / "cache").string()));
  profile.setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  EfbPage page(&profile);
  // The window shows its own page for a failure, in the pilot's language.
  page.settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);

  EfbNavigation navigation(*start);
  QObject::connect(&page, &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
    // The error page itself is no page of the crew centre.
    if (info.url().scheme() == QLatin1String("data")) return;
    std::optional<std::string> html;
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
      html = navigation.finished(true, "");
    else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
      html = navigation.finished(false, efb_failure_code(info));
    if (!html) return;
    // Not inside the browser's own signal.
    QMetaObject::invokeMethod(
        &page, [&page, text = efb_qt_text(*html)] { page.setHtml(text); }, Qt::QueuedConnection);
  });

  QWebEngineView view;
  view.setPage(&page);
  view.setWindowTitle(efb_qt_text(kEfbTitle));
  view.resize(1200, 820);
  view.setMinimumSize(720, 520);
  view.load(QUrl(efb_qt_text(start->address)));
  view.show();
  return QApplication::exec();
}

}  // namespace acars::panel
