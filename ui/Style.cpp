#include "ui/Style.h"

#include <QAccessible>
#include <QFile>
#include <QStyle>
#include <QWidget>

// Outside any namespace, as Q_INIT_RESOURCE requires: the style sheet and the
// icons live in a static library, whose resources register only when named.
static void initStyleResources() { Q_INIT_RESOURCE(vavur); }

namespace ui {

namespace {

// What a screen reader says for a button look that carries no text.
const char *accessibleNameOfLook(const QString &look)
{
    if (look == QLatin1String(LookInfo))
        return AccInfo;
    if (look == QLatin1String(LookPlay))
        return AccPlay;
    if (look == QLatin1String(LookPause))
        return AccPause;
    return nullptr;
}

} // namespace

QString darkStyleSheet()
{
    initStyleResources();
    QFile f(QStringLiteral(":/style/dark.qss"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QIcon appIcon()
{
    initStyleResources();
    return QIcon(QStringLiteral(":/app-icon.svg"));
}

void setLook(QWidget *w, const char *look)
{
    const QString name = QString::fromLatin1(look);
    w->setProperty("look", name);
    if (const char *acc = accessibleNameOfLook(name)) {
        w->setAccessibleName(QString::fromUtf8(acc));
        QAccessibleEvent ev(w, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&ev);
    }
    // A dynamic property takes effect in the style sheet only on a new polish.
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

QString look(const QWidget *w) { return w->property("look").toString(); }

} // namespace ui
