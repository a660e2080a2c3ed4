#include "app/PlaybackController.h"
#include "app/NowPlaying.h"
#include "app/Reconnect.h"
#include "app/Texts.h"
#include "radio/Radio.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <stdexcept>

PlaybackController::PlaybackController(QObject *parent)
    : QObject(parent), m_nowPlaying(new NowPlaying(this)), m_reconnect(new Reconnector(this))
{
    connect(m_reconnect, &Reconnector::dropped, this, [this] { onStreamDropped(); });
    connect(m_reconnect, &Reconnector::retryDue, this, [this] { retryStation(); });
    m_titleTimer.setSingleShot(true);
    connect(&m_titleTimer, &QTimer::timeout, this, [this] { showDueTitle(); });
    m_formatTimer.setInterval(500);
    connect(&m_formatTimer, &QTimer::timeout, this, [this] { pollFormat(); });
}

void PlaybackController::pollFormat()
{
    if (state() != State::Playing || !m_radio) {
        m_formatTimer.stop();
        return;
    }
    const StreamFormat format = m_radio->streamFormat();
    m_nowPlaying->setStreamFormat(format);
    if (format.measuredKbps > 0 || ++m_formatPolls >= FormatPolls)
        m_formatTimer.stop();
}

PlaybackController::~PlaybackController()
{
    delete m_radio;
    m_radio = nullptr;
}

void PlaybackController::createRadio(QWidget *window)
{
    auto *radio = new Radio;
    try {
        radio->bindToWindow(window);
    } catch (...) {
        delete radio;
        throw;
    }
    m_radio = radio;
    m_radio->setVolume(heardVolume());
    // Titles come on the engine's thread: only a posted call may touch this
    // object. The radio is destroyed before this object, and no report runs
    // once it is, so `this` outlives every report; a posted call still
    // queued when this object goes is dropped by Qt.
    m_radio->setTitleCallback([this](StreamId stream, const QString &title) { postTitle(stream, title); });
    m_radio->setStationInfoCallback([this](StreamId stream, const QString &name, const QString &bitRate) {
        QMetaObject::invokeMethod(
            this, [this, stream, name, bitRate] { takeStationInfo(stream, name, bitRate); }, Qt::QueuedConnection);
    });
}

bool PlaybackController::releaseRadio()
{
    m_reconnect->cancel();
    dropDueTitle();
    m_nowPlaying->clear();
    if (starting()) {
        // play() is running on the radio: the radio drops that start's
        // stream now and goes once play() has returned.
        m_releasePending = true;
        if (m_radio)
            m_radio->pause();
        return false;
    }
    Radio *radio = m_radio;
    m_radio = nullptr;
    delete radio;
    setState(State::Stopped);
    return true;
}

QString PlaybackController::playbackStatus(const Snapshot &s)
{
    if (s.state == State::Stopped || s.stationUrl.isEmpty())
        return QStringLiteral("Stopped");
    return s.state == State::Paused ? QStringLiteral("Paused") : QStringLiteral("Playing");
}

void PlaybackController::setVolume(double v)
{
    // A desktop client may send anything a double holds; no number is no
    // volume (and std::clamp would pass NaN on).
    if (!std::isfinite(v))
        return;
    // A radio that cannot change the volume keeps playing as loud as before.
    v = std::clamp(v, 0.0, 1.0);
    if (v == m_volume)
        return;
    m_volume = v;
    if (m_radio)
        m_radio->setVolume(heardVolume());
    emit volumeChanged(v);
}

void PlaybackController::setMuted(bool muted)
{
    if (muted == m_muted)
        return;
    m_muted = muted;
    if (m_radio)
        m_radio->setVolume(heardVolume());
    emit mutedChanged(muted);
}

QString PlaybackController::failureText(OpenFailure reason)
{
    switch (reason) {
    case OpenFailure::NoConnection:
        return QString::fromUtf8(texts::FailureNoConnection);
    case OpenFailure::TimedOut:
        return QString::fromUtf8(texts::FailureTimedOut);
    case OpenFailure::Refused:
        return QString::fromUtf8(texts::FailureRefused);
    case OpenFailure::Certificate:
        return QString::fromUtf8(texts::FailureCertificate);
    case OpenFailure::Format:
        return QString::fromUtf8(texts::FailureFormat);
    case OpenFailure::None:
    case OpenFailure::Other:
        break;
    }
    return QString::fromUtf8(texts::FailureOther);
}

void PlaybackController::play(const QString &url)
{
    m_reconnect->cancel();
    dropDueTitle();
    m_nowPlaying->clear();
    commit(State::Starting, url, m_now.playingUrl);
    startStream(url, Kind::Listener);
}

void PlaybackController::pause()
{
    if (!m_radio)
        return;
    m_reconnect->cancel();
    dropDueTitle();
    m_nowPlaying->clear();
    m_radio->pause();
    setState(State::Paused);
}

bool PlaybackController::resume()
{
    if (!paused() || m_now.stationUrl.isEmpty())
        return false;
    // A copy: a start inside this one's pump may change the station.
    const QString url = m_now.stationUrl;
    const unsigned start = m_starts + 1;
    play(url);
    return start == m_starts && !paused();
}

void PlaybackController::startStream(const QString &url, Kind kind)
{
    ++m_depth;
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
    --m_depth;

    if (start != m_starts) {
        // A later start ran inside this one and has set the state.
    } else if (kind == Kind::Retry && state() != State::Reconnecting) {
        // The listener took over while this try was buffering.
    } else if (started && paused()) {
        // Paused while it buffered: nothing sounds, a resume plays it.
    } else if (started) {
        m_nowPlaying->setReconnecting(false);
        m_reconnect->watch([this] { return m_radio && m_radio->streamEnded(); });
        commit(State::Playing, m_now.stationUrl, url);
        m_formatPolls = 0;
        pollFormat();
        if (state() == State::Playing && m_nowPlaying->streamFormat().measuredKbps == 0)
            m_formatTimer.start();
    } else if (kind == Kind::Retry) {
        if (!m_reconnect->scheduleRetry())
            giveUpReconnecting();
    } else {
        const OpenFailure reason = m_radio ? m_radio->lastFailure() : OpenFailure::Other;
        m_nowPlaying->setFailure(failureText(reason));
        commit(State::Stopped, QString(), QString());
        emit startFailed(reason);
    }

    if (m_depth == 0 && m_releasePending) {
        m_releasePending = false;
        emit releaseDue();
    }
}

void PlaybackController::commit(State state, QString stationUrl, QString playingUrl)
{
    Snapshot next{state, std::move(stationUrl), std::move(playingUrl)};
    if (next == m_now)
        return;
    const Snapshot before = std::exchange(m_now, std::move(next));
    emit changed(m_now, before);
}

bool PlaybackController::takesReportsOf(StreamId stream) const
{
    if (!m_radio || stream == 0 || stream != m_radio->currentStream())
        return false;
    return state() == State::Starting || state() == State::Playing || state() == State::Reconnecting;
}

void PlaybackController::postTitle(StreamId stream, const QString &title)
{
    bool post = false;
    {
        std::lock_guard lock(m_titleSlot.mutex);
        m_titleSlot.stream = stream;
        m_titleSlot.title = title;
        post = !std::exchange(m_titleSlot.posted, true);
    }
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { takePostedTitle(); }, Qt::QueuedConnection);
}

void PlaybackController::takePostedTitle()
{
    StreamId stream = 0;
    QString title;
    {
        std::lock_guard lock(m_titleSlot.mutex);
        m_titleSlot.posted = false;
        stream = m_titleSlot.stream;
        title = std::move(m_titleSlot.title);
        m_titleSlot.title.clear();
    }
    takeTitle(stream, title);
}

void PlaybackController::takeTitle(StreamId stream, const QString &title)
{
    if (!takesReportsOf(stream))
        return;
    m_dueStream = stream;
    m_dueTitle = title;
    // The timer shows it, with whatever comes meanwhile in its place.
    if (m_titleTimer.isActive())
        return;
    const auto interval = std::chrono::milliseconds(TitleInterval).count();
    const qint64 since = m_titleShown.isValid() ? m_titleShown.elapsed() : interval;
    if (since >= interval)
        showDueTitle();
    else
        m_titleTimer.start(int(interval - since));
}

void PlaybackController::showDueTitle()
{
    const StreamId stream = std::exchange(m_dueStream, 0);
    const QString title = std::exchange(m_dueTitle, QString());
    // The station may have changed, or playback stopped, while it waited.
    if (stream == 0 || !takesReportsOf(stream))
        return;
    m_titleShown.start();
    m_nowPlaying->setTitle(title);
}

void PlaybackController::dropDueTitle()
{
    m_titleTimer.stop();
    m_dueStream = 0;
    m_dueTitle.clear();
}

void PlaybackController::takeStationInfo(StreamId stream, const QString &name, const QString &bitRate)
{
    if (takesReportsOf(stream))
        m_nowPlaying->setStationInfo(name, bitRate);
}

void PlaybackController::onStreamDropped()
{
    if (state() != State::Playing || m_now.stationUrl.isEmpty() || !m_radio)
        return;
    dropDueTitle();
    m_nowPlaying->setTitle(QString());
    m_nowPlaying->setReconnecting(true);
    setState(State::Reconnecting);
    if (!m_reconnect->scheduleRetry())
        giveUpReconnecting();
}

void PlaybackController::retryStation()
{
    // A start of the listener's own cancels the episode before it runs, so
    // none is running here unless it pumps this very timer.
    if (starting() || state() != State::Reconnecting || !m_radio || m_now.stationUrl.isEmpty())
        return;
    const QString url = m_now.stationUrl;
    startStream(url, Kind::Retry);
}

void PlaybackController::giveUpReconnecting()
{
    // The station stays the one a click on the button resumes.
    m_reconnect->cancel();
    dropDueTitle();
    m_nowPlaying->clear();
    setState(State::Paused);
}
