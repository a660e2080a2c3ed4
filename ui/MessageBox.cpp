#include "ui/MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace ui {

namespace {
QString g_title;
}

void setApplicationTitle(const QString &title) { g_title = title; }

QString applicationTitle()
{
    // Before start-up has named the application, boxes carry the program's name.
    return g_title.isEmpty() ? QCoreApplication::applicationName() : g_title;
}

void plainMessage(const QString &text, QWidget *parent)
{
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace ui
