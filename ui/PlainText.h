// Text from outside (a station's name or title, a server's message) shown in
// a tooltip. Qt gives tooltips no text format of their own: whatever looks
// like markup is rendered as markup, images and tables included. A tooltip
// built here shows the text exactly as it is: escaped, in a paragraph that
// keeps its blanks and does not wrap.
// Called by: the main window and the station lists, on the GUI thread.
#pragma once

#include <QString>

namespace ui {

inline QString plainToolTip(const QString &text)
{
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

} // namespace ui
