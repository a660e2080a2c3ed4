// Playback controls: a double-click on a station starts it, the play/pause
// button halts the stream and starts it anew; the status line and the
// button's look show the outcome. Also creates and destroys the radio.
//
// Radio::play pumps GUI events while it opens and buffers a stream, so these
// handlers can run inside an unfinished start; a second start replaces the
// first one's stream and sets m_currentUrl and the look, which the first one
// then leaves alone when it returns. A pause meanwhile keeps the play look.
// A close request that arrives meanwhile ends the start and is held back
// (closeEvent) until the outermost start has returned, because closing
// destroys the radio that play() is running on.
#include "app/MainWindow.h"
#include "app/NowPlaying.h"
#include "app/Reconnect.h"
#include "app/Texts.h"
#include "radio/Radio.h"
#include "ui/Style.h"

#include <QToolButton>
#include <stdexcept>

void MainWindow::playSelectedStation(StationList *sender)
{
    if (!sender)
        return;
    const int row = sender->selectedRow();
    if (row < 0)
        return;
    const QString name = sender->itemText(row);
    setStatus(QString::fromUtf8(texts::NowPlayingPrefix) + name + QString::fromUtf8(texts::NowPlayingSuffix));
    const int at = m_stationNames.indexOf(name);
    if (at < 0 || at >= m_stationUrls.count())
        return;
    m_reconnect->cancel();
    m_paused = false;
    startStream(m_stationUrls.at(at));
}

void MainWindow::startStream(const QString &url, StartKind kind)
{
    if (kind == StartKind::Listener)
        m_nowPlaying->begin();
    // A start may begin inside another one's pump; only the outermost one
    // may let a held-back close through.
    const bool outerStart = m_inPlay;
    m_inPlay = true;
    const unsigned start = ++m_starts;
    bool started = true;
    try {
        if (!m_radio)
            throw std::logic_error("no radio");
        m_radio->setStreamUrl(url);
        started = m_radio->play();
    } catch (...) {
        // A start that fails with an error counts as started.
        started = true;
    }
    m_inPlay = outerStart;

    if (start != m_starts) {
        // A later start ran inside this one and has set the state.
    } else if (kind == StartKind::Retry && !m_reconnect->reconnecting()) {
        // The listener took over while this try was buffering.
    } else if (started && m_paused) {
        // Paused while it buffered: nothing sounds, a resume plays it.
        m_currentUrl = url;
        ui::setLook(m_playPauseButton, ui::LookPlay);
    } else if (started) {
        m_currentUrl = url;
        ui::setLook(m_playPauseButton, ui::LookPause);
        m_nowPlaying->setReconnecting(false);
        m_reconnect->watch([this] { return m_radio && m_radio->streamEnded(); });
    } else if (kind == StartKind::Retry) {
        if (!m_reconnect->scheduleRetry())
            giveUpReconnecting();
    } else {
        m_nowPlaying->clear();
        ui::setLook(m_playPauseButton, ui::LookPlay);
        m_currentUrl.clear();
        setStatus(QString::fromUtf8(texts::StationDown));
    }
    emit playbackChanged();

    if (!m_inPlay && m_closePending) {
        m_closePending = false;
        close();
    }
}

void MainWindow::togglePlayPause()
{
    if (!m_paused) {
        if (!m_radio)
            return;
        m_reconnect->cancel();
        m_nowPlaying->clear();
        m_radio->pause();
        m_paused = true;
        ui::setLook(m_playPauseButton, ui::LookPlay);
        emit playbackChanged();
        return;
    }
    if (m_currentUrl.isEmpty())
        return;
    m_paused = false;
    // A copy: a start inside this one's pump may change m_currentUrl.
    const QString url = m_currentUrl;
    const unsigned start = m_starts + 1;
    startStream(url);
    if (start == m_starts && !m_paused)
        ui::setLook(m_playPauseButton, ui::LookPause);
}

void MainWindow::cancelStart()
{
    // The radio drops a stream still opening or buffering when paused.
    if (m_radio)
        m_radio->pause();
}

void MainWindow::createRadio()
{
    m_radio = new Radio;
    m_radio->bindToWindow(this);
    m_radio->setTitleCallback(&NowPlaying::titleArrived);
    m_radio->setStationInfoCallback(&NowPlaying::stationInfoArrived);
}

void MainWindow::destroyRadio()
{
    m_reconnect->cancel();
    m_nowPlaying->clear();
    if (m_inPlay) {
        // play() is running on the radio; the window closes once it returns.
        m_closePending = true;
        return;
    }
    Radio *radio = m_radio;
    m_radio = nullptr;
    delete radio;
}
