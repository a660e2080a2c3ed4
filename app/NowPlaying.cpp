#include "app/NowPlaying.h"
#include "app/Texts.h"
#include "radio/RadioCallbacks.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// Touched on the GUI thread only: the callbacks read it inside the call
// they post there.
QPointer<NowPlaying> live;

// Runs `apply` on the GUI thread against the live NowPlaying. The engine's
// thread must neither touch a QObject that lives on the GUI thread nor wait
// for that thread, so the text travels in a posted call; the application
// object outlives every radio.
template <typename Apply>
void post(Apply apply)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [apply] {
            NowPlaying *n = live.data();
            if (n && n->accepting())
                apply(*n);
        },
        Qt::QueuedConnection);
}

QString known(const QString &s)
{
    const QString t = s.trimmed();
    return t == QLatin1String(StatusUnknown) ? QString() : t;
}

} // namespace

NowPlaying::NowPlaying(QObject *parent) : QObject(parent) { live = this; }

NowPlaying::~NowPlaying() = default;

QString NowPlaying::lineText() const { return m_reconnecting ? QString::fromUtf8(texts::Reconnecting) : m_title; }

QString NowPlaying::toolTip() const
{
    QStringList parts;
    if (!m_stationName.isEmpty())
        parts << m_stationName;
    if (!m_bitRate.isEmpty())
        parts << QString::fromUtf8(texts::BitRateFormat).arg(m_bitRate);
    return parts.join(QString::fromUtf8(texts::InfoSeparator));
}

void NowPlaying::setTitle(const QString &title) { update(title, m_stationName, m_bitRate, m_reconnecting); }

void NowPlaying::setStationInfo(const QString &name, const QString &bitRate)
{
    // The radio reports the rate as "bitrate: N".
    QString rate = known(bitRate);
    const qsizetype colon = rate.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        rate = rate.mid(colon + 1).trimmed();
    update(m_title, known(name), rate, m_reconnecting);
}

void NowPlaying::setReconnecting(bool on) { update(m_title, m_stationName, m_bitRate, on); }

void NowPlaying::begin()
{
    update(QString(), QString(), QString(), false);
    m_accepting = true;
}

void NowPlaying::clear()
{
    update(QString(), QString(), QString(), false);
    m_accepting = false;
}

void NowPlaying::update(QString title, QString name, QString bitRate, bool reconnecting)
{
    if (title == m_title && name == m_stationName && bitRate == m_bitRate && reconnecting == m_reconnecting)
        return;
    m_title = std::move(title);
    m_stationName = std::move(name);
    m_bitRate = std::move(bitRate);
    m_reconnecting = reconnecting;
    emit changed();
}

void NowPlaying::titleArrived(const QString &title)
{
    post([title](NowPlaying &n) { n.setTitle(title); });
}

void NowPlaying::stationInfoArrived(const QString &name, const QString &bitRate)
{
    post([name, bitRate](NowPlaying &n) { n.setStationInfo(name, bitRate); });
}
