#include "app/Application.h"

#include "app/Messages.h"

#include <exception>

VavurApplication::VavurApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool VavurApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        plainMessage(QString::fromUtf8(e.what()));
    } catch (...) {
        plainMessage(QStringLiteral("Unknown error"));
    }
    return false;
}
