// The floor under the start-up figure: a Qt program that shows one empty
// window of the main window's size and nothing else. Started by the same
// probe, it gives what process start, Qt and the X server cost by themselves.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("floor window"));
    w.setFixedSize(307, 480);
    w.show();
    return app.exec();
}
