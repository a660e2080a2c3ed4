// The framework's plain message box (text and one OK button, no icon) and the
// application title it carries. Used by start-up, by the program entry's
// default error report and by any handler that reports a wrong entry.
// Thread: GUI thread.
#pragma once

#include <QString>

class QWidget;

// The application's title, set once by start-up. It titles the plain message
// boxes; it is kept apart from window captions, which stay as each window sets
// them.
void setApplicationTitle(const QString &title);
QString applicationTitle();

// Shows `text` modally in a box with no icon and a single OK button.
void plainMessage(const QString &text, QWidget *parent = nullptr);
