/*
 * Wraps Qt's event delivery so that an exception from a handler ends in a message box.
 */
#include "app/Application.h"

#include "ui/MessageBox.h"

#include <exception>

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        ui::plainMessage(QString::fromUtf8(e.what()));
    } catch (...) {
        ui::plainMessage(QStringLiteral("Unknown error"));
    }
    // Reached only after an exception: the event counts as unhandled.
    return false;
}
