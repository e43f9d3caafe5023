// The anchor of the window measurement: a blank Qt WebEngine view of the web window's size and
// background, with an empty page and nothing to do.
#include <QApplication>
#include <QColor>
#include <QWebEnginePage>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QApplication toolkit(argc, argv);
  QWebEngineView view;
  view.page()->setBackgroundColor(QColor("#070b16"));
  view.resize(1000, 680);
  view.setHtml("<!doctype html><html><body style=\"background:#070b16\"></body></html>");
  view.show();
  return QApplication::exec();
}
