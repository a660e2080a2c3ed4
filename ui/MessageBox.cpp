#include "ui/MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace ui {

namespace {
QString g_title;
} // namespace

void setApplicationTitle(const QString &title) { g_title = title; }

QString applicationTitle()
{
    // Before start-up has named the application, boxes carry the program's name.
    return g_title.isEmpty() ? QCoreApplication::applicationName() : g_title;
}

namespace {
// The text may be a server's or the network's own words: it is shown as it
// stands, never as markup and never with links to click.
void showPlainBox(QMessageBox::Icon icon, const QString &title, const QString &text, QWidget *parent)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
} // namespace

void plainMessage(const QString &text, QWidget *parent)
{
    showPlainBox(QMessageBox::NoIcon, applicationTitle(), text, parent);
}

void errorMessage(const QString &title, const QString &text, QWidget *parent)
{
    showPlainBox(QMessageBox::Critical, title, text, parent);
}

} // namespace ui
