// Renders assets/logo.svg to the 128 x 96 PNG the About dialog shows, keeping
// its transparency. Run after changing the SVG:
//   g++ -std=c++20 -fPIC scripts/render-logo.cpp -o /tmp/render-logo \
//       $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
//   QT_QPA_PLATFORM=offscreen /tmp/render-logo assets/logo.svg assets/logo.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QSvgRenderer r(QString::fromLocal8Bit(argv[1]));
    QImage img(128, 96, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    r.render(&p);
    p.end();
    return img.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
