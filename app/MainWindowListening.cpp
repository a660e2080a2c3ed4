// What the window does beyond starting and pausing a station: the line that
// shows what is playing, the keys that play a station without the mouse,
// reconnecting after a drop, and the desktop media controls.
//
// The station lists take no keyboard focus (the search box keeps it), so
// the keys are taken where they arrive: at the search box, or at the window
// itself while the search tab is hidden.
#include "app/MainWindow.h"
#include "app/MainWindowLayout.h"
#include "app/MediaControls.h"
#include "app/NowPlaying.h"
#include "app/Reconnect.h"
#include "app/Texts.h"
#include "radio/Radio.h"
#include "ui/Style.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTabWidget>
#include <QToolButton>

void MainWindow::setUpListening()
{
    m_nowPlaying = new NowPlaying(this);
    connect(m_nowPlaying, &NowPlaying::changed, this, [this] { showNowPlaying(); });

    m_reconnect = new Reconnector(this);
    connect(m_reconnect, &Reconnector::dropped, this, [this] { onStreamDropped(); });
    connect(m_reconnect, &Reconnector::retryDue, this, [this] { retryStation(); });

    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        m_tabs->setCurrentWidget(m_searchPage);
        m_searchBox->setFocus(Qt::ShortcutFocusReason);
    });

    m_media = MediaControls::publish(this);
}

void MainWindow::showNowPlaying()
{
    const QString text = m_nowPlaying->lineText();
    m_nowPlayingLabel->setToolTip(m_nowPlaying->toolTip());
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

void MainWindow::onStreamDropped()
{
    if (m_paused || m_currentUrl.isEmpty() || !m_radio)
        return;
    m_nowPlaying->setTitle(QString());
    m_nowPlaying->setReconnecting(true);
    if (!m_reconnect->scheduleRetry())
        giveUpReconnecting();
}

void MainWindow::retryStation()
{
    // A start of the listener's own cancels the episode before it runs, so
    // none is running here unless it pumps this very timer.
    if (m_inPlay || m_paused || !m_radio || m_currentUrl.isEmpty())
        return;
    const QString url = m_currentUrl;
    startStream(url, StartKind::Retry);
}

void MainWindow::giveUpReconnecting()
{
    // The station stays the one a click on the button resumes.
    m_reconnect->cancel();
    m_nowPlaying->clear();
    m_paused = true;
    ui::setLook(m_playPauseButton, ui::LookPlay);
    emit playbackChanged();
}

QString MainWindow::playbackStatus() const
{
    if (m_currentUrl.isEmpty() || !m_radio)
        return QStringLiteral("Stopped");
    return m_paused ? QStringLiteral("Paused") : QStringLiteral("Playing");
}

void MainWindow::resume()
{
    if (m_paused && !m_currentUrl.isEmpty())
        togglePlayPause();
}
