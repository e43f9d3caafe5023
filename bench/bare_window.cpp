// The anchor of the window measurement: a bare Qt Widgets window of the classic window's size
// and style, with nothing in it and nothing to do.
#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication toolkit(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QWidget window;
  window.resize(560, 760);
  window.show();
  return QApplication::exec();
}
