/*
 * Keeps the now-playing values and turns them into the texts shown for them. Title, station info,
 * reconnecting and failure are stored through update, which compares them all and emits changed
 * once if one differs. The stream format is kept outside update, so clear and setFailure reset it
 * themselves and still emit at most one signal.
 */
#include "app/NowPlaying.h"
#include "app/Texts.h"
#include "radio/RadioCallbacks.h"

#include <QStringList>
#include <utility>

namespace {

// Empty stands for "not known" in this class, so the radio's placeholder is turned into an empty
// string here.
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
    QString tip = parts.join(QString::fromUtf8(texts::InfoSeparator));
    const QString format = formatText();
    if (!format.isEmpty())
        tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + format;
    return tip;
}

QString NowPlaying::formatText() const
{
    QStringList parts;
    if (!m_format.codec.isEmpty())
        parts << m_format.codec;
    if (m_format.measuredKbps > 0)
        parts << QString::fromUtf8(texts::BitRateFormat).arg(m_format.measuredKbps);
    if (m_format.sampleRate > 0) {
        // 44100 as "44,1", 48000 as "48": one decimal, the Turkish comma.
        const int tenths = (m_format.sampleRate + 50) / 100;
        // tenths is the rate in tenths of a kHz, rounded: 22050 gives 221 and shows "22,1", while
        // 11025 gives 110 and shows "11".
        const QString khz =
            tenths % 10 ? QStringLiteral("%1,%2").arg(tenths / 10).arg(tenths % 10) : QString::number(tenths / 10);
        parts << QString::fromUtf8(texts::SampleRateFormat).arg(khz);
    }
    if (m_format.channels == 1)
        parts << QString::fromUtf8(texts::ChannelsMono);
    else if (m_format.channels == 2)
        parts << QString::fromUtf8(texts::ChannelsStereo);
    else if (m_format.channels > 2)
        parts << QString::fromUtf8(texts::ChannelsFormat).arg(m_format.channels);
    return parts.join(QString::fromUtf8(texts::InfoSeparator));
}

void NowPlaying::setStreamFormat(const StreamFormat &format)
{
    // The controller polls the format repeatedly, so an unchanged answer must not emit.
    if (format == m_format)
        return;
    m_format = format;
    emit changed();
}

// The empty last argument drops an earlier failure text, which would otherwise hide everything
// else in the tooltip.
void NowPlaying::setTitle(const QString &title) { update(title, m_stationName, m_bitRate, m_reconnecting, {}); }

void NowPlaying::setStationInfo(const QString &name, const QString &bitRate)
{
    // The radio reports the rate as "bitrate: N".
    QString rate = known(bitRate);
    const qsizetype colon = rate.indexOf(QLatin1Char(':'));
    // "bitrate: 128" becomes "128"; a text without a colon is kept whole.
    if (colon >= 0)
        rate = rate.mid(colon + 1).trimmed();
    update(m_title, known(name), rate, m_reconnecting, {});
}

void NowPlaying::setReconnecting(bool on) { update(m_title, m_stationName, m_bitRate, on, {}); }

void NowPlaying::clear()
{
    // The format is reset before update, so slots run by its signal already see it gone. If update
    // finds nothing to change, the signal is emitted here, but only when there was a format to
    // drop.
    const bool hadFormat = std::exchange(m_format, StreamFormat{}) != StreamFormat{};
    if (!update(QString(), QString(), QString(), false, QString()) && hadFormat)
        emit changed();
}

void NowPlaying::setFailure(const QString &reason)
{
    const bool hadFormat = std::exchange(m_format, StreamFormat{}) != StreamFormat{};
    if (!update(QString(), QString(), QString(), false, reason) && hadFormat)
        emit changed();
}

bool NowPlaying::update(QString title, QString name, QString bitRate, bool reconnecting, QString failure)
{
    if (title == m_title && name == m_stationName && bitRate == m_bitRate && reconnecting == m_reconnecting
        && failure == m_failure)
        return false;
    // The arguments are copies, so callers may pass the members themselves. Every member is set
    // before the signal, so slots see one consistent set.
    m_title = std::move(title);
    m_stationName = std::move(name);
    m_bitRate = std::move(bitRate);
    m_reconnecting = reconnecting;
    m_failure = std::move(failure);
    emit changed();
    return true;
}
