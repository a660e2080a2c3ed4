// Playback controls: a double-click on a station starts it, the play/pause
// button halts the stream and starts it anew; the status line, the
// button's look and the station lists' playing mark show the outcome. What plays, and when, is the playback
// controller's; the window asks it and follows its signals.
//
// The radio pumps GUI events while it opens and buffers a stream, so these
// handlers can run inside an unfinished start; the controller leaves the
// outcome to the latest start. A pause meanwhile keeps the play look. A
// close request that arrives meanwhile ends the start and is held back
// (closeEvent) until the outermost start has returned, because closing
// destroys the radio that the start is running on.
#include "app/MainWindow.h"
#include "app/PlaybackController.h"
#include "app/StationList.h"
#include "app/Texts.h"
#include "radio/Radio.h"
#include "store/ListeningSettings.h"
#include "ui/Style.h"

#include <QSet>
#include <QTimer>
#include <QToolButton>

void MainWindow::setUpPlayback()
{
    m_playback = new PlaybackController(this);
    using Snapshot = PlaybackController::Snapshot;
    using State = PlaybackController::State;
    connect(m_playback, &PlaybackController::changed, this, [this](const Snapshot &now, const Snapshot &before) {
        if (now.state == State::Playing && now.playingUrl != before.playingUrl)
            rememberStation(now.playingUrl);
        if (now.state == before.state)
            return;
        // A start keeps the look it found until it has an outcome; a
        // reconnect keeps the pause look of the stream that dropped.
        if (now.state == State::Playing)
            ui::setLook(m_playPauseButton, ui::LookPause);
        else if (now.state == State::Paused || now.state == State::Stopped)
            ui::setLook(m_playPauseButton, ui::LookPlay);
    });
    // Every list marks the station that plays (while it plays or reconnects
    // after a drop; not while paused, nor while another one still starts).
    // The catalogue's lists share its order, so a line of m_stationUrls is
    // that station's item in the all-stations list; the favourites tab
    // matches by Id.
    connect(m_playback, &PlaybackController::changed, this, [this](const Snapshot &now, const Snapshot &) {
        QSet<int> tags;
        if ((now.state == State::Playing || now.state == State::Reconnecting) && !now.playingUrl.isEmpty())
            for (int i = 0; i < m_stationUrls.count() && i < m_allStations->count(); ++i)
                if (m_stationUrls.at(i) == now.playingUrl)
                    tags.insert(m_allStations->itemTag(i));
        for (StationList *list : {m_allStations, m_searchResults, m_favouriteStations})
            list->setPlayingTags(tags);
    });
    // The reason stays in the now-playing line's tooltip.
    connect(m_playback, &PlaybackController::startFailed, this,
            [this] { setStatus(QString::fromUtf8(texts::StationDown)); });
    connect(m_playback, &PlaybackController::releaseDue, this, &QWidget::close);
}

Radio *MainWindow::radio() const { return m_playback->radio(); }

void MainWindow::playSelectedStation(StationList *sender)
{
    if (!sender)
        return;
    const int row = sender->selectedRow();
    if (row < 0)
        return;
    const QString name = sender->itemText(row);
    m_askedName = name;
    setStatus(QString::fromUtf8(texts::NowPlayingPrefix) + name + QString::fromUtf8(texts::NowPlayingSuffix));
    const int at = m_stationNames.indexOf(name);
    if (at < 0 || at >= m_stationUrls.count())
        return;
    m_playback->play(m_stationUrls.at(at));
}

void MainWindow::togglePlayPause()
{
    if (!m_playback->paused()) {
        m_playback->pause();
        return;
    }
    // The look follows the button whatever the restart's outcome.
    if (m_playback->resume())
        ui::setLook(m_playPauseButton, ui::LookPause);
}

void MainWindow::resume()
{
    if (m_playback->paused() && !m_playback->stationUrl().isEmpty())
        togglePlayPause();
}

void MainWindow::rememberStation(const QString &url)
{
    // The name is what the next start finds the station by: the catalogue's
    // addresses may change between runs, its names are what the lists show.
    QString name = m_askedName;
    const int asked = m_stationNames.indexOf(name);
    if (asked < 0 || asked >= m_stationUrls.count() || m_stationUrls.at(asked) != url) {
        const int at = m_stationUrls.indexOf(url);
        if (at < 0 || at >= m_stationNames.count())
            return;
        name = m_stationNames.at(at);
    }
    store::saveLastStation(name);
}

void MainWindow::restoreLastStation()
{
    const store::ListeningSettings saved = store::loadListeningSettings();
    if (saved.lastStation.isEmpty())
        return;
    int row = -1;
    for (int i = 0; i < m_allStations->count(); ++i) {
        if (m_allStations->itemText(i) == saved.lastStation) {
            row = i;
            break;
        }
    }
    if (row < 0)
        return;
    m_allStations->selectRow(row);
    if (saved.playLastStationAtStart)
        // Once the window is shown and the event loop runs: a start handles
        // events while it opens the station.
        QTimer::singleShot(0, this, [this, row] {
            if (m_allStations->selectedRow() == row && m_playback->state() == PlaybackController::State::Stopped)
                playSelectedStation(m_allStations);
        });
}
