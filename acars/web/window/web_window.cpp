#include "acars/web/window/web_window.hpp"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QByteArray>
#include <QCloseEvent>
#include <QColor>
#include <QMetaObject>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <atomic>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "acars/base/app.hpp"
#include "acars/base/lang.hpp"
#include "acars/base/reports.hpp"
#include "acars/common/errors.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/tls_trust.hpp"
#include "acars/flight/controller/program_services.hpp"
#include "acars/panel/efb_browser/load_failure.hpp"
#include "acars/panel/efb_window.hpp"
#include "acars/web/page_server.hpp"
#include "acars/web/shell.hpp"
#include "acars/web/window/bridge_object.hpp"

namespace acars::web {

namespace fs = std::filesystem;

namespace {

QString web_qt_text(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The window: a close by the pilot is only a request, which the loop decides under the app
// lock; the window thread never waits for that lock.
class WebView final : public QWebEngineView {
 public:
  explicit WebView(WebApp& app) : app_(app) {}
  void let_go() noexcept { leaving_ = true; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (leaving_) {
      event->accept();
      return;
    }
    event->ignore();
    app_.ask_close();
  }

 private:
  WebApp& app_;
  bool leaving_ = false;
};

// The app's window calls, each handed to the window thread without waiting.
class QtWindow final : public Window {
 public:
  explicit QtWindow(WebView& view) : view_(view) {}
  void resize(Size size, bool on_top) override {
    post([size, on_top](WebView& v) {
      v.setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
      v.resize(size.width, size.height);
      v.show();
    });
  }
  void destroy() override {
    post([](WebView& v) {
      v.let_go();
      v.close();
    });
  }
  void run_script(const std::string& script) override {
    post([text = web_qt_text(script)](WebView& v) { v.page()->runJavaScript(text); });
  }
  void load(const std::string& url) override {
    post([url = QUrl(web_qt_text(url))](WebView& v) { v.load(url); });
  }
  void load_html(const std::string& html) override {
    post([text = web_qt_text(html)](WebView& v) { v.setHtml(text); });
  }

 private:
  template <class F>
  void post(F&& work) {
    QMetaObject::invokeMethod(
        &view_, [v = &view_, work = std::forward<F>(work)] { work(*v); }, Qt::QueuedConnection);
  }
  WebView& view_;
};

std::string web_std_text(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

// The window's page: every navigation of the page itself is shown to the app first, which keeps
// addresses that leave the program out of the window.
class WebPage final : public QWebEnginePage {
 public:
  WebPage(QWebEngineProfile* profile, WebApp& app) : QWebEnginePage(profile), app_(app) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) override {
    return !main_frame || app_.navigation_starting(web_std_text(url));
  }

 private:
  WebApp& app_;
};

// The window's browser knows only its own certificate store, which lacks a crew centre's
// private CA: where it doubts a certificate's authority, the crew-centre requests' store
// decides, so that the window accepts what they accept and no more.
void web_trust_as_the_crew_centre(QWebEnginePage& page,
                                  std::shared_ptr<const crewcentre::Tls> tls) {
  QObject::connect(
      &page, &QWebEnginePage::certificateError,
      [tls = std::move(tls)](const QWebEngineCertificateError& shown) {
        QWebEngineCertificateError error = shown;
        QByteArray chain;
        for (const QSslCertificate& c : error.certificateChain()) chain += c.toPem();
        const bool trusted =
            tls && error.isOverridable() &&
            error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
            crewcentre::tls_trusts(
                *tls, std::string_view(chain.constData(), static_cast<std::size_t>(chain.size())),
                error.url().host().toStdString());
        if (trusted) {
          error.acceptCertificate();
        } else {
          error.rejectCertificate();
        }
      });
}

}  // namespace

std::optional<int> web_main(const base::FolderInUse& folder, const Reported& reported,
                            const WindowSetup& setup) {
  // The embedded browser is linked into this build, so there is nothing to load first.
  flight::ControllerServices services =
      setup.services ? setup.services(folder) : flight::program_services(folder);
  std::shared_ptr<const crewcentre::Tls> tls = services.identity.tls;
  std::unique_ptr<WebApp> app = setup.make_app ? setup.make_app(std::move(services))
                                               : std::make_unique<WebApp>(std::move(services));
  if (reported.add) reported.add(*app);
  if (!folder.note.empty()) app->on_log(folder.note);
  Bridge bridge(*app);
  std::optional<int> code;
  try {
    const std::unique_ptr<PageServer> server = open_page_server(
        setup.assets, setup.port ? std::vector<int>{*setup.port} : page_ports(base::kBuild));
    if (!server->error().empty())
      throw SystemFailure("the page server didn't start: " + server->error());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int argc = 1;
    static char name[] = "acars-desktop";
    static char* argv[] = {name, nullptr};
    QApplication toolkit(argc, argv);

    const fs::path storage = panel::storage_folder();
    fs::create_directories(storage);
    // A named profile keeps its storage on disk.
    QWebEngineProfile profile(QStringLiteral("web"));
    profile.setPersistentStoragePath(web_qt_text(storage.string()));
    profile.setCachePath(web_qt_text((storage / "cache").string()));
    profile.setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    WebPage page(&profile, *app);
    page.setBackgroundColor(QColor(web_qt_text(kBackground)));
    // A failed outside page gets the program's own error page.
    page.settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    web_trust_as_the_crew_centre(page, tls);
    app->set_page_folder(setup.assets);
    QObject::connect(&page, &QWebEnginePage::loadingChanged,
                     [&app, &page](const QWebEngineLoadingInfo& info) {
                       if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                         app->page_loaded(web_std_text(page.url()));
                       } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                                  info.url().scheme() != QLatin1String("data")) {
                         app->navigation_failed(panel::efb_failure_code(info));
                       }
                     });
    BridgeObject object(bridge);
    QWebChannel channel;
    channel.registerObject(QStringLiteral("bridge"), &object);
    page.setWebChannel(&channel);

    WebView view(*app);
    view.setPage(&page);
    view.setWindowTitle(web_qt_text(kTitle));
    const Size size = app->full_size();
    view.resize(size.width, size.height);
    view.setMinimumSize(kCompactSize.width, kCompactSize.height);
    app->set_window(std::make_shared<QtWindow>(view));
    view.load(QUrl(web_qt_text(server->url("index.html"))));
    view.show();

    std::atomic<bool> loop_failed{false};
    std::thread loop([&app, &loop_failed] {
      try {
        app->start_loop();
      } catch (...) {
        loop_failed.store(true);
        spdlog::error("The web window's loop failed: {}",
                      base::describe_error(std::current_exception()));
      }
      // The window closes with its loop. Not by quit(): that is only a request, which the
      // window's closing veto turns down.
      app->closed().set();
      QMetaObject::invokeMethod(
          qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection);
    });
    WindowControls controls;
    controls.close = [&view] {
      QMetaObject::invokeMethod(
          &view, [&view] { view.close(); }, Qt::QueuedConnection);
    };
    controls.run_script = [&view](const std::string& script) {
      QMetaObject::invokeMethod(
          &view, [&view, text = web_qt_text(script)] { view.page()->runJavaScript(text); },
          Qt::QueuedConnection);
    };
    if (setup.opened) setup.opened(*app, bridge, controls);
    QApplication::exec();
    app->closed().set();
    loop.join();
    // No answer reaches the bridge object after this.
    bridge.detach();
    app->set_window(nullptr);
    app->closed_window();
    code = loop_failed.load() ? 1 : 0;
  } catch (...) {
    spdlog::error("The web window didn't start: {}",
                  base::describe_error(std::current_exception()));
    bridge.detach();
    if (!app->closed().is_set()) {
      app->closed().set();
      app->shutdown();
    }
    if (app->loop_started()) code = 1;
  }
  if (reported.remove) reported.remove(*app);
  if (!code) base::use_web_view(false);
  return code;
}

}  // namespace acars::web
