// Helpers for the main window's tests: one application object per test
// program, and a watcher that answers the modal message boxes the window
// shows, remembering what they said.
#pragma once

#include "app/Application.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTextDocument>
#include <QTimer>
#include <memory>
#include <vector>

namespace apptest {

// The test program's application object (created on first use).
inline Application &app()
{
    static int argc = 1;
    static char name[] = "vavur-app-test";
    static char *argv[] = {name, nullptr};
    static auto *a = [] {
        auto *created = new Application(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
        QCoreApplication::setApplicationName(QStringLiteral("Vavur"));
        return created;
    }();
    return *a;
}

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    int buttonCount;
    // The text is drawn as markup (Qt's own rule for a box's text format).
    bool rich;
};

// While alive, closes every message box that becomes the active modal window
// by clicking its OK button, and records it.
class BoxWatcher {
public:
    BoxWatcher()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                            int(box->buttons().size()),
                            box->textFormat() == Qt::RichText
                                || (box->textFormat() == Qt::AutoText && Qt::mightBeRichText(box->text()))});
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        });
        m_timer.start();
    }
    std::vector<SeenBox> seen;

private:
    QTimer m_timer;
};

} // namespace apptest
