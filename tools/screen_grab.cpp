// screen-grab OUT.png [X,Y ...]: saves the X screen of DISPLAY as a PNG and prints the colour
// ("#rrggbb") at each point asked, one a line; for the tests of windows under Xvfb.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: screen-grab OUT.png [X,Y ...]\n");
    return 2;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fprintf(stderr, "screen-grab: no screen\n");
    return 1;
  }
  const QImage image = screen->grabWindow(0).toImage();
  if (!image.save(QString::fromStdString(args[0]), "PNG")) {
    std::fprintf(stderr, "screen-grab: cannot write %s\n", args[0].c_str());
    return 1;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    int x = 0;
    int y = 0;
    if (std::sscanf(args[i].c_str(), "%d,%d", &x, &y) != 2 || !image.valid(x, y)) {
      std::fprintf(stderr, "screen-grab: no point %s\n", args[i].c_str());
      return 2;
    }
    std::printf("%s\n", image.pixelColor(x, y).name().toStdString().c_str());
  }
  return 0;
}
