#include "app/TitleNotifications.h"

#include "app/NowPlaying.h"
#include "app/PlaybackController.h"
#include "app/Texts.h"
#include "store/Settings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <utility>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

TitleNotifications::TitleNotifications(QWidget *window, PlaybackController *playback)
    : QObject(window), m_window(window), m_playback(playback)
{
    connect(playback->nowPlaying(), &NowPlaying::changed, this, &TitleNotifications::onNowPlayingChanged);
}

TitleNotifications::~TitleNotifications() = default;

QString TitleNotifications::bodyOf(const QString &title)
{
    QString body;
    body.reserve(title.size());
    for (const QChar c : title) {
        if (c == u'&')
            body += QLatin1String("&amp;");
        else if (c == u'<')
            body += QLatin1String("&lt;");
        else if (c == u'>')
            body += QLatin1String("&gt;");
        else
            body += c;
    }
    return body;
}

void TitleNotifications::onNowPlayingChanged()
{
    const NowPlaying *now = m_playback->nowPlaying();
    // The reconnect notice and a cleared line are no new title; the same
    // title sent again is none either.
    const QString title = now->title();
    if (title.isEmpty() || title == m_lastTitle)
        return;
    m_lastTitle = title;
    if (m_window->isActiveWindow() || !store::titleNotificationsSetting())
        return;
    const QString station = now->stationName();
    notify(station.isEmpty() ? QString::fromUtf8(texts::AppTitle) : station, bodyOf(title));
}

void TitleNotifications::notify(const QString &summary, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Until the server has said which id the last one got, a new one would
    // stand beside it: the newest waits for the answer instead.
    if (m_inFlight) {
        m_waiting = {summary, body};
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    call << QString::fromUtf8(texts::AppTitle) << m_shownId << QString() << summary << body << QStringList()
         << QVariantMap() << qint32(-1);
    // Asynchronous: a server that is slow or missing never holds the
    // window; a missing one only answers with an error, which is dropped.
    m_inFlight = true;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<quint32> reply = *w;
        if (!reply.isError())
            m_shownId = reply.value();
        w->deleteLater();
        m_inFlight = false;
        if (m_waiting) {
            const auto [summary, body] = *std::exchange(m_waiting, std::nullopt);
            notify(summary, body);
        }
    });
}
