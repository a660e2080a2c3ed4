/*
 * Exports the player on the D-Bus session bus and translates in both directions.
 * MediaControls::publish picks a bus name, exports the object and then claims the name. The
 * controller's and NowPlaying's signals then go out as PropertiesChanged messages through
 * announce, while client calls arrive at the two adaptors, which read from the controller and pass
 * playback commands to the window. The last metadata sent is kept to answer reads and to recognise
 * a repeated title.
 */
#include "app/MediaControls.h"
#include "app/MainWindow.h"
#include "app/NowPlaying.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {

const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString BaseName = QStringLiteral("org.mpris.MediaPlayer2.vavur");

} // namespace

MediaControls *MediaControls::publish(MainWindow *window, PlaybackController *playback)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    QDBusConnectionInterface *names = bus.interface();
    QString name = BaseName;
    // This check only picks the name; registerService below decides whether it can be had. With
    // the base name taken, process 4211 asks for org.mpris.MediaPlayer2.vavur.instance4211.
    if (names && names->isServiceRegistered(name).value())
        name += QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
    auto *controls = new MediaControls(window, playback, name);
    // Exported before the name is claimed, so a client that sees the name appear can call the
    // object at once. ExportAdaptors exposes the two adaptors made in the constructor, not
    // MediaControls' own members.
    if (!bus.registerObject(ObjectPath, controls, QDBusConnection::ExportAdaptors)) {
        delete controls;
        return nullptr;
    }
    if (!bus.registerService(name)) {
        bus.unregisterObject(ObjectPath);
        delete controls;
        return nullptr;
    }
    return controls;
}

MediaControls::MediaControls(MainWindow *window, PlaybackController *playback, const QString &busName)
    : QObject(window), m_window(window), m_playback(playback), m_busName(busName)
{
    new MprisRoot(this);
    new MprisPlayer(this);
    connect(playback, &PlaybackController::changed, this, &MediaControls::onPlaybackChanged);
    connect(playback, &PlaybackController::volumeChanged, this, [this](double v) {
        announce({{QStringLiteral("Volume"), v}});
    });
    connect(playback->nowPlaying(), &NowPlaying::changed, this, &MediaControls::onNowPlayingChanged);
    // Fills the metadata before the object is exported. m_metadata is still empty here, so even an
    // empty title gets past the repeat check.
    onNowPlayingChanged();
}

MediaControls::~MediaControls()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(m_busName);
    bus.unregisterObject(ObjectPath);
}

QVariantMap MediaControls::metadata() const { return m_metadata; }

void MediaControls::onPlaybackChanged(const PlaybackController::Snapshot &now,
                                      const PlaybackController::Snapshot &before)
{
    const QString status = PlaybackController::playbackStatus(now);
    // With a station set, Starting, Playing and Reconnecting all read as "Playing", so moving
    // between them sends nothing.
    if (status == PlaybackController::playbackStatus(before))
        return;
    announce({{QStringLiteral("PlaybackStatus"), status},
              {QStringLiteral("CanPlay"), status != QLatin1String("Stopped")},
              {QStringLiteral("CanPause"), status == QLatin1String("Playing")}});
}

void MediaControls::onNowPlayingChanged()
{
    const NowPlaying *now = m_playback->nowPlaying();
    // Each new title is a new track for the applets; the reconnect notice
    // is no title.
    const QString title = now->title();
    const QString album = now->stationName();
    // The signal also fires for bit rate, format and reconnecting; without this check each of
    // those would count as a new track.
    if (!m_metadata.isEmpty() && title == m_metadata.value(QStringLiteral("xesam:title")).toString()
        && album == m_metadata.value(QStringLiteral("xesam:album")).toString())
        return;
    QVariantMap m;
    // The counter gives each track of this run its own path, beginning with 1. QDBusObjectPath
    // makes it travel as an object path instead of a string.
    m.insert(QStringLiteral("mpris:trackid"),
             QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/korvel/vavur/track/%1").arg(++m_track))));
    m.insert(QStringLiteral("xesam:title"), title);
    m.insert(QStringLiteral("xesam:album"), album);
    const QString url = m_playback->playingUrl();
    if (!url.isEmpty())
        m.insert(QStringLiteral("xesam:url"), url);
    m_metadata = m;
    announce({{QStringLiteral("Metadata"), m}});
}

void MediaControls::announce(const QVariantMap &changed)
{
    // Qt's adaptors do not send this signal for changed properties by themselves. The last
    // argument lists properties named without a value; it is empty because the new values are sent
    // along.
    QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << PlayerInterface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

MprisRoot::MprisRoot(MediaControls *controls) : QDBusAbstractAdaptor(controls), m_controls(controls) {}

QString MprisRoot::identity() const { return QStringLiteral("Korvel Vavur"); }
// The desktop entry installed as VAVUR_APP_ID.desktop (packaging/).
QString MprisRoot::desktopEntry() const { return QStringLiteral(VAVUR_APP_ID); }

void MprisRoot::Raise()
{
    MainWindow *w = m_controls->window();
    w->showNormal();
    w->raise();
    w->activateWindow();
}

void MprisRoot::Quit() { m_controls->window()->close(); }

MprisPlayer::MprisPlayer(MediaControls *controls) : QDBusAbstractAdaptor(controls), m_controls(controls) {}

QString MprisPlayer::playbackStatus() const { return m_controls->playback()->playbackStatus(); }
bool MprisPlayer::canPlay() const { return playbackStatus() != QLatin1String("Stopped"); }
bool MprisPlayer::canPause() const { return playbackStatus() == QLatin1String("Playing"); }

// A radio stopped is a radio paused: Play resumes the same station.
void MprisPlayer::Pause()
{
    // The window's handler is a toggle, so the check keeps a repeated Pause from reaching it. A
    // start still buffering counts as "Playing" and can be paused too.
    if (playbackStatus() == QLatin1String("Playing"))
        m_controls->window()->togglePlayPause();
}
void MprisPlayer::Stop() { Pause(); }
void MprisPlayer::Play() { m_controls->window()->resume(); }

void MprisPlayer::PlayPause()
{
    if (playbackStatus() == QLatin1String("Playing"))
        Pause();
    else
        Play();
}
