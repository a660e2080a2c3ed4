// Renders SVG icons to square PNGs of one size, transparency kept, for a Qt
// without its SVG module (the Windows build). Host tool, one thread:
//   render-icons SIZE OUTDIR FILE.svg...   writes OUTDIR/FILE.png for each
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: render-icons SIZE OUTDIR FILE.svg...\n");
        return 2;
    }
    const int size = QString::fromLocal8Bit(argv[1]).toInt();
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const QString svg = QString::fromLocal8Bit(argv[i]);
        QSvgRenderer r(svg);
        if (!r.isValid() || size <= 0) {
            std::fprintf(stderr, "render-icons: cannot render %s\n", argv[i]);
            return 1;
        }
        QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        r.render(&p);
        p.end();
        const QString png = outDir + QLatin1Char('/') + QFileInfo(svg).completeBaseName() + QLatin1String(".png");
        if (!img.save(png, "PNG")) {
            std::fprintf(stderr, "render-icons: cannot write %s\n", qPrintable(png));
            return 1;
        }
    }
    return 0;
}
