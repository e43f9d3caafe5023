// The page tests' window in Qt WebEngine, the engine of the program's web window: one view at the
// full window size, showing the address given, with remote debugging on the port given. The
// engine binds that port itself and says on the error stream whether it could ("Remote debugging
// server started successfully" or "Couldn't start the inspector server"): the node test then
// drives it, or tries the next port with a new host.
//   webui-qt-host PORT URL
#include <QApplication>
#include <QByteArray>
#include <QColor>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdio>

// Qt WebEngine's own code frees its pages with a size of another type, and keeps what it never
// frees; that is its code.
extern "C" const char* __asan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  return "new_delete_type_mismatch=0:detect_leaks=0";
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: webui-qt-host PORT URL\n", stderr);
    return 2;
  }
  qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray("127.0.0.1:") + argv[1]);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication toolkit(argc, argv);
  // Storage in memory only: nothing from one run reaches the next.
  QWebEngineProfile profile;
  QWebEnginePage page(&profile);
  page.setBackgroundColor(QColor(QStringLiteral("#070b16")));
  QWebEngineView view;
  view.setPage(&page);
  view.resize(1000, 680);
  view.load(QUrl(QString::fromUtf8(argv[2])));
  view.show();
  return QApplication::exec();
}
