/*
 * Puts the player on the session bus and keeps the desktop's view of it current. publish() builds
 * a MediaControls, whose constructor attaches the two adaptors, and then registers the object path
 * and the bus name. Changes flow outwards: signals of the window and its NowPlaying reach the two
 * handlers, which compare with the last state sent and pass real differences to announce().
 * Requests flow inwards through the adaptors, which read the status from the window at each call
 * and act on the window.
 */
#include "app/MediaControls.h"
#include "app/MainWindow.h"
#include "app/NowPlaying.h"
#include "radio/Radio.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <algorithm>

namespace {

const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString BaseName = QStringLiteral("org.mpris.MediaPlayer2.vavur");

} // namespace

MediaControls *MediaControls::publish(MainWindow *window)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    QDBusConnectionInterface *names = bus.interface();
    QString name = BaseName;
    // A query that fails reads as false and leaves the base name; registerService() below then
    // decides whether it can be had.
    if (names && names->isServiceRegistered(name).value())
        name += QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
    auto *controls = new MediaControls(window, name);
    if (!bus.registerObject(ObjectPath, controls, QDBusConnection::ExportAdaptors)) {
        delete controls;
        return nullptr;
    }
    // The name comes last, so a client that sees it appear finds the object already in place.
    if (!bus.registerService(name)) {
        bus.unregisterObject(ObjectPath);
        delete controls;
        return nullptr;
    }
    return controls;
}

MediaControls::MediaControls(MainWindow *window, const QString &busName)
    : QObject(window), m_window(window), m_busName(busName)
{
    // The adaptors are children of this object and are deleted with it. They must exist before
    // publish() calls registerObject(), since ExportAdaptors exports nothing but them.
    new MprisRoot(this);
    new MprisPlayer(this);
    m_status = window->playbackStatus();
    connect(window, &MainWindow::playbackChanged, this, &MediaControls::onPlaybackChanged);
    connect(window->nowPlaying(), &NowPlaying::changed, this, &MediaControls::onNowPlayingChanged);
    // m_metadata is still empty here, so this call fills it even when there is no title or station
    // name yet.
    onNowPlayingChanged();
}

MediaControls::~MediaControls()
{
    // Taken down in reverse order, name first. Only the stored name is used, not m_window: as a
    // child, this object can be destroyed when the window's own members are already gone.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(m_busName);
    bus.unregisterObject(ObjectPath);
}

QVariantMap MediaControls::metadata() const { return m_metadata; }

void MediaControls::setVolume(double v)
{
    // Out of range values are clamped, as the interface asks. The value is
    // handed to the radio; a radio that cannot change the volume keeps
    // playing as loud as before.
    v = std::clamp(v, 0.0, 1.0);
    // Compared after clamping: a request for 1.7 at full volume becomes 1.0 and ends here, with no
    // signal sent.
    if (v == m_volume)
        return;
    m_volume = v;
    if (Radio *radio = m_window->radio())
        radio->setVolume(float(v));
    announce({{QStringLiteral("Volume"), v}});
}

void MediaControls::onPlaybackChanged()
{
    const QString status = m_window->playbackStatus();
    if (status == m_status)
        return;
    m_status = status;
    // CanPlay and CanPause are derived from the status, so they travel with it. Their conditions
    // must stay the same as in MprisPlayer::canPlay() and canPause().
    announce({{QStringLiteral("PlaybackStatus"), status},
              {QStringLiteral("CanPlay"), status != QLatin1String("Stopped")},
              {QStringLiteral("CanPause"), status == QLatin1String("Playing")}});
}

void MediaControls::onNowPlayingChanged()
{
    const NowPlaying *now = m_window->nowPlaying();
    // Each new title is a new track for the applets; the reconnect notice
    // is no title.
    const QString title = now->title();
    const QString album = now->stationName();
    // A change of bit rate or of the reconnecting state also arrives here, but leaves title and
    // album equal and so starts no new track. The empty test lets the very first call through.
    if (!m_metadata.isEmpty() && title == m_metadata.value(QStringLiteral("xesam:title")).toString()
        && album == m_metadata.value(QStringLiteral("xesam:album")).toString())
        return;
    QVariantMap m;
    // The counter is raised first, so the first track is number 1. The path is wrapped as a
    // QDBusObjectPath because a plain string would go out as another D-Bus type.
    m.insert(QStringLiteral("mpris:trackid"),
             QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/korvel/vavur/track/%1").arg(++m_track))));
    m.insert(QStringLiteral("xesam:title"), title);
    m.insert(QStringLiteral("xesam:album"), album);
    if (!m_window->m_currentUrl.isEmpty())
        m.insert(QStringLiteral("xesam:url"), m_window->m_currentUrl);
    // Stored before the signal goes out, so a client that reads Metadata in response gets the same
    // map.
    m_metadata = m;
    announce({{QStringLiteral("Metadata"), m}});
}

void MediaControls::announce(const QVariantMap &changed)
{
    QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The last argument lists properties whose new value must be fetched; it is empty because the
    // values are sent along. The interface is fixed, so only properties of MprisPlayer can be
    // announced this way.
    signal << PlayerInterface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

MprisRoot::MprisRoot(MediaControls *controls) : QDBusAbstractAdaptor(controls), m_controls(controls) {}

QString MprisRoot::identity() const { return QStringLiteral("Korvel Vavur"); }
QString MprisRoot::desktopEntry() const { return QStringLiteral("vavur"); }

void MprisRoot::Raise()
{
    MainWindow *w = m_controls->window();
    // A minimised window has to be restored first; raise() alone would not bring it back.
    w->showNormal();
    w->raise();
    w->activateWindow();
}

void MprisRoot::Quit() { m_controls->window()->close(); }

MprisPlayer::MprisPlayer(MediaControls *controls) : QDBusAbstractAdaptor(controls), m_controls(controls) {}

QString MprisPlayer::playbackStatus() const { return m_controls->window()->playbackStatus(); }
bool MprisPlayer::canPlay() const { return playbackStatus() != QLatin1String("Stopped"); }
bool MprisPlayer::canPause() const { return playbackStatus() == QLatin1String("Playing"); }

// A radio stopped is a radio paused: Play resumes the same station.
void MprisPlayer::Pause()
{
    // togglePlayPause() is a switch, so without this test a second Pause in a row would toggle
    // again.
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
