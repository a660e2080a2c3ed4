// What the window does beyond starting and pausing a station: the line that
// shows what is playing (the playback controller's NowPlaying), the keys
// that play a station without the mouse, the desktop media controls, the
// title notifications and the tray icon.
//
// The line shows a title too long for it elided in the middle, the whole
// title in its tooltip and its accessible name. Everything the line and its
// tooltip show came from a station: it is shown as text, never read as markup (an image tag would have a local file read,
// nested tables would hold the GUI thread in layout).
//
// The station lists take no keyboard focus (the search box keeps it), so
// the keys are taken where they arrive: at the search box while the search
// tab is shown, at the window itself while it is hidden (the hidden box
// gives the keyboard to the window: what is typed there would spoil the next
// search), or at a button the listener reached with Tab. Space plays and
// pauses wherever it arrives but in the shown search box; a button reached
// with Tab is pressed with Return or Enter.
#include "app/MainWindow.h"
#include "app/MainWindowLayout.h"
#ifdef VAVUR_HAVE_MEDIA_CONTROLS
#include "app/MediaControls.h"
#include "app/TitleNotifications.h"
#endif
#include "app/NowPlaying.h"
#include "app/PlaybackController.h"
#include "app/TrayIcon.h"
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
#include <algorithm>

namespace {

// The now-playing line's whole text, kept on the label beside the text it
// shows, which is that text elided in the middle to the label's width: a
// title is mostly "artist - title", and both ends say something.
constexpr const char *WholeText = "vavurWholeText";

QString wholeText(const QLabel *line) { return line->property(WholeText).toString(); }

// Sets the shown text from the whole text at the label's width; true when it
// had to be elided.
bool elide(QLabel *line)
{
    const QString whole = wholeText(line);
    const int room = line->contentsRect().width() - 2 * line->margin() - 2 * line->indent();
    const QString shown = line->fontMetrics().elidedText(whole, Qt::ElideMiddle, std::max(room, 0));
    if (line->text() != shown)
        line->setText(shown);
    return shown != whole;
}

// On the now-playing line: shows its tooltip as plain text (ui::plainToolTip;
// the tooltip property itself stays the plain text, what tests and assistive
// technology read) and elides its text anew when its width or font changes.
class NowPlayingLine : public QObject {
public:
    explicit NowPlayingLine(QLabel *line) : QObject(line) { line->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *line = static_cast<QLabel *>(watched);
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            elide(line);
            return false;
        case QEvent::ToolTip: {
            const QString text = line->toolTip();
            const QPoint at = static_cast<QHelpEvent *>(event)->globalPos();
            if (text.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(at, ui::plainToolTip(text), line);
            return true;
        }
        default:
            return false;
        }
    }
};

} // namespace

void MainWindow::setUpListening()
{
    m_nowPlayingLabel->setTextFormat(Qt::PlainText);
    new NowPlayingLine(m_nowPlayingLabel);
    connect(m_playback->nowPlaying(), &NowPlaying::changed, this, [this] { showNowPlaying(); });

    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        m_tabs->setCurrentWidget(m_searchPage);
        m_searchBox->setFocus(Qt::ShortcutFocusReason);
    });

#ifdef VAVUR_HAVE_MEDIA_CONTROLS
    m_media = MediaControls::publish(this, m_playback);
    new TitleNotifications(this, m_playback);
#endif
    TrayIcon::create(this, m_playback);

    for (QToolButton *b : {m_infoButton, m_favouritesButton, m_playPauseButton}) {
        b->setFocusPolicy(Qt::TabFocus);
        b->installEventFilter(this);
    }
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { giveKeyboardForTab(); });
    giveKeyboardForTab();
}

void MainWindow::giveKeyboardForTab()
{
    if (m_tabs->currentWidget() == m_searchPage)
        m_searchBox->setFocus(Qt::OtherFocusReason);
    else if (!focusWidget() || focusWidget() == m_searchBox)
        setFocus(Qt::OtherFocusReason);
}

bool MainWindow::buttonKeyPress(QToolButton *button, QKeyEvent *e)
{
    if (e->modifiers() & ~Qt::KeypadModifier)
        return false;
    switch (e->key()) {
    case Qt::Key_Space:
        togglePlayPause();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        button->click();
        return true;
    default:
        return false;
    }
}

void MainWindow::showNowPlaying()
{
    const NowPlaying *now = m_playback->nowPlaying();
    const QString text = now->lineText();
    const bool same = wholeText(m_nowPlayingLabel) == text;
    m_nowPlayingLabel->setProperty(WholeText, text);
    const bool elided = elide(m_nowPlayingLabel);
    // What the line cannot show whole, its tooltip shows first.
    QStringList tip;
    if (elided)
        tip << text;
    if (!now->toolTip().isEmpty())
        tip << now->toolTip();
    m_nowPlayingLabel->setToolTip(tip.join(QLatin1Char('\n')));
    if (same)
        return;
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
    const bool inSearchBox = target == m_searchBox && m_searchBox->isVisibleTo(this);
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
    // A box on a hidden tab that was given the keyboard hands it to the
    // window, which takes the key as its own; Tab still leaves the box.
    if (!m_searchBox->isVisibleTo(this)) {
        if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab)
            return false;
        setFocus(Qt::OtherFocusReason);
        handleStationKey(this, e);
        return true;
    }
    // Enter acts on the selection the listener sees, before the search
    // catches up with the text and renews the list (which drops the
    // selection); the other keys act after it, on the renewed list.
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const bool played = enter && handleStationKey(m_searchBox, e);
    filterSearchResults(e->key(), m_searchBox->text());
    return played || (!enter && handleStationKey(m_searchBox, e));
}
