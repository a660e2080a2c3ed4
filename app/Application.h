// The application object of Korvel Vavur. Its one addition to QApplication is
// the default error report: a failure that escapes an event handler is shown
// with its own message in a plain message box and the program goes on.
// Created by main(); thread: GUI thread.
#pragma once

#include <QApplication>

class Application : public QApplication {
public:
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
