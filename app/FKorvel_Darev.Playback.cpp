// Playback controls: a double-click on a station starts it, the play/pause
// button halts the stream and starts it anew; the status line and the
// button's look show the outcome. Also creates and destroys the radio.
//
// Play pumps GUI events while it buffers, so these handlers can run inside
// an unfinished start; a second start replaces the first one's stream and
// whichever start returns last sets CurrentURL and the look. A close request
// that arrives meanwhile is held back (closeEvent) until the outermost start
// has returned, because closing destroys the radio Play is running on.
// Thread: GUI thread.
#include "app/FKorvel_Darev.h"
#include "app/Texts.h"
#include "radio/FMX.Radio.h"

#include <QToolButton>
#include <stdexcept>

void TKorvel_Darev::TreeView1DblClick(StationList *sender)
{
    if (!sender)
        return;
    const int row = sender->selectedRow();
    if (row < 0)
        return;
    const QString name = sender->itemText(row);
    setStatus(QString::fromUtf8(texts::NowPlayingPrefix) + name + QString::fromUtf8(texts::NowPlayingSuffix));
    const int at = darev::KanalList->indexOf(name);
    if (at < 0 || at >= int(darev::UrlList->count()))
        return;
    darev::Paused = false;
    StartStream(darev::UrlList->at(at));
}

void TKorvel_Darev::StartStream(const QString &url)
{
    // A start may begin inside another one's pump; only the outermost one
    // may let a held-back close through.
    const bool outerStart = m_inPlay;
    m_inPlay = true;
    bool started = true;
    try {
        if (!FDarev)
            throw std::logic_error("no radio component");
        FDarev->SetStreamURL(url);
        started = FDarev->Play();
    } catch (...) {
        // A start that fails with an error counts as started.
        started = true;
    }
    m_inPlay = outerStart;

    if (started) {
        darev::CurrentURL = url;
        setLook(SpeedButton9, texts::LookPause);
    } else {
        setLook(SpeedButton9, texts::LookPlay);
        darev::CurrentURL.clear();
        setStatus(QString::fromUtf8(texts::StationDown));
    }

    if (!m_inPlay && m_closePending) {
        m_closePending = false;
        close();
    }
}

void TKorvel_Darev::SpeedButton9Click()
{
    if (!darev::Paused) {
        if (!FDarev)
            return;
        FDarev->Pause();
        darev::Paused = true;
        setLook(SpeedButton9, texts::LookPlay);
        return;
    }
    if (darev::CurrentURL.isEmpty())
        return;
    darev::Paused = false;
    // A copy: a start inside this one's pump may change CurrentURL.
    const QString url = darev::CurrentURL;
    StartStream(url);
    setLook(SpeedButton9, texts::LookPause);
}

void TKorvel_Darev::CreateRadio()
{
    FDarev = new TFMXRadio;
    FDarev->SetOwner(this);
}

void TKorvel_Darev::DestroyRadio()
{
    if (m_inPlay) {
        // Play is running on the radio; the window closes once it returns.
        m_closePending = true;
        return;
    }
    TFMXRadio *radio = FDarev;
    FDarev = nullptr;
    delete radio;
}
