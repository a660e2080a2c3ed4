#include "app/NowPlaying.h"
#include "app/Texts.h"
#include "radio/RadioCallbacks.h"

#include <QStringList>

namespace {

QString known(const QString &s)
{
    const QString t = s.trimmed();
    return t == QLatin1String(StatusUnknown) ? QString() : t;
}

} // namespace

NowPlaying::NowPlaying(QObject *parent) : QObject(parent) {}

NowPlaying::~NowPlaying() = default;

QString NowPlaying::lineText() const { return m_reconnecting ? QString::fromUtf8(texts::Reconnecting) : m_title; }

QString NowPlaying::toolTip() const
{
    if (!m_failure.isEmpty())
        return m_failure;
    QStringList parts;
    if (!m_stationName.isEmpty())
        parts << m_stationName;
    if (!m_bitRate.isEmpty())
        parts << QString::fromUtf8(texts::BitRateFormat).arg(m_bitRate);
    return parts.join(QString::fromUtf8(texts::InfoSeparator));
}

void NowPlaying::setTitle(const QString &title) { update(title, m_stationName, m_bitRate, m_reconnecting, {}); }

void NowPlaying::setStationInfo(const QString &name, const QString &bitRate)
{
    // The radio reports the rate as "bitrate: N".
    QString rate = known(bitRate);
    const qsizetype colon = rate.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        rate = rate.mid(colon + 1).trimmed();
    update(m_title, known(name), rate, m_reconnecting, {});
}

void NowPlaying::setReconnecting(bool on) { update(m_title, m_stationName, m_bitRate, on, {}); }

void NowPlaying::clear() { update(QString(), QString(), QString(), false, QString()); }

void NowPlaying::setFailure(const QString &reason) { update(QString(), QString(), QString(), false, reason); }

void NowPlaying::update(QString title, QString name, QString bitRate, bool reconnecting, QString failure)
{
    if (title == m_title && name == m_stationName && bitRate == m_bitRate && reconnecting == m_reconnecting
        && failure == m_failure)
        return;
    m_title = std::move(title);
    m_stationName = std::move(name);
    m_bitRate = std::move(bitRate);
    m_reconnecting = reconnecting;
    m_failure = std::move(failure);
    emit changed();
}
