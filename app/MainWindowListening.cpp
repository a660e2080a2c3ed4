// What the window does beyond starting and pausing a station: the line that
// shows what is playing (the playback controller's NowPlaying), the keys
// that play a station without the mouse, and the desktop media controls.
//
// Everything the line and its tooltip show came from a station: it is shown
// as text, never read as markup (an image tag would have a local file read,
// nested tables would hold the GUI thread in layout).
//
// The station lists take no keyboard focus (the search box keeps it), so
// the keys are taken where they arrive: at the search box, or at the window
// itself while the search tab is hidden.
#include "app/MainWindow.h"
#include "app/MainWindowLayout.h"
#ifdef VAVUR_HAVE_MEDIA_CONTROLS
#include "app/MediaControls.h"
#endif
#include "app/NowPlaying.h"
#include "app/PlaybackController.h"
#include "ui/PlainText.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>

namespace {

// Shows a widget's tooltip as plain text (ui::plainToolTip); the tooltip
// property itself stays the plain text (what tests and assistive technology
// read).
class PlainToolTip : public QObject {
public:
    explicit PlainToolTip(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip)
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        const QString text = widget->toolTip();
        const QPoint at = static_cast<QHelpEvent *>(event)->globalPos();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(at, ui::plainToolTip(text), widget);
        return true;
    }
};

} // namespace

void MainWindow::setUpListening()
{
    m_nowPlayingLabel->setTextFormat(Qt::PlainText);
    new PlainToolTip(m_nowPlayingLabel);
    connect(m_playback->nowPlaying(), &NowPlaying::changed, this, [this] { showNowPlaying(); });

    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        m_tabs->setCurrentWidget(m_searchPage);
        m_searchBox->setFocus(Qt::ShortcutFocusReason);
    });

#ifdef VAVUR_HAVE_MEDIA_CONTROLS
    m_media = MediaControls::publish(this, m_playback);
#endif
}

void MainWindow::showNowPlaying()
{
    const NowPlaying *now = m_playback->nowPlaying();
    const QString text = now->lineText();
    m_nowPlayingLabel->setToolTip(now->toolTip());
    if (m_nowPlayingLabel->text() == text)
        return;
    m_nowPlayingLabel->setText(text);
    m_nowPlayingLabel->setAccessibleName(text);
    QAccessibleEvent ev(m_nowPlayingLabel, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&ev);
}

bool MainWindow::handleStationKey(QObject *target, QKeyEvent *e)
{
    if (e->modifiers() & ~Qt::KeypadModifier)
        return false;
    StationList *lists[] = {m_allStations, m_searchResults, m_favouriteStations};
    const int tab = m_tabs->currentIndex();
    if (tab < 0 || tab > 2)
        return false;
    StationList *list = lists[tab];
    const bool inSearchBox = target == m_searchBox;
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (list->selectedRow() < 0)
            return false;
        playSelectedStation(list);
        return true;
    case Qt::Key_Space:
        // In the search box a space is part of the name searched for.
        if (inSearchBox)
            return false;
        togglePlayPause();
        return true;
    case Qt::Key_Home:
    case Qt::Key_End:
        if (inSearchBox)
            return false;
        [[fallthrough]];
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // The list moves its selection as if it had the keyboard. A key the
        // list ignores (Up on the first row) travels back up to this
        // window, where it must not be sent to the list again.
        static bool forwarding = false;
        if (forwarding)
            return true;
        forwarding = true;
        QKeyEvent copy(e->type(), e->key(), e->modifiers(), e->text());
        QCoreApplication::sendEvent(list, &copy);
        forwarding = false;
        return true;
    }
    default:
        return false;
    }
}

bool MainWindow::searchBoxKeyPress(QKeyEvent *e)
{
    // Enter acts on the selection the listener sees, before the search
    // catches up with the text and renews the list (which drops the
    // selection); the other keys act after it, on the renewed list.
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const bool played = enter && handleStationKey(m_searchBox, e);
    filterSearchResults(e->key(), m_searchBox->text());
    return played || (!enter && handleStationKey(m_searchBox, e));
}
