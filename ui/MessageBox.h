// The plain message box (text and one OK button, no icon), the error box of a
// failed start-up, and the application title. Both boxes show their text as
// plain text, whatever it looks like.
// Called by: the main window's start-up, the application's default error
// report and any handler that reports a wrong entry. Thread: GUI thread.
#pragma once

#include <QString>

class QWidget;

namespace ui {

// The application's title, set once by start-up. It titles the plain message
// boxes; it is kept apart from window captions, which stay as each window sets
// them.
void setApplicationTitle(const QString &title);
QString applicationTitle();

// Shows `text` modally in a box with no icon and a single OK button.
void plainMessage(const QString &text, QWidget *parent = nullptr);
// Shows `text` modally with the error icon, `title` and a single OK button.
void errorMessage(const QString &title, const QString &text, QWidget *parent = nullptr);

} // namespace ui
