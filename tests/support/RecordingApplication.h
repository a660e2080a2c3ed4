// The application object of widget tests: like the program's own, it catches
// a failure that escapes an event handler in QApplication::notify, so the
// program goes on; it records the message instead of showing it.
// Thread: GUI thread.
#pragma once

#include <QApplication>
#include <QStringList>
#include <exception>

class RecordingApplication : public QApplication {
public:
    using QApplication::QApplication;
    QStringList reported;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            reported << QString::fromUtf8(e.what());
        }
        return false;
    }
    static RecordingApplication *instance() { return static_cast<RecordingApplication *>(qApp); }
};
