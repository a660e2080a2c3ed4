#include "radio/EngineRadio.h"
#include "radio/EngineLibrary.h"
#include "store/Codepage.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QStringDecoder>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Stream creation flags: text arguments in the engine's Unicode form, keep
// the response headers, download into a bounded buffer, release the stream
// when it stops.
constexpr DWORD StreamFlags = BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_BLOCK | BASS_STREAM_AUTOFREE;
static_assert(StreamFlags == 0x80940000u);

// How often the pre-buffer loop looks at the buffer when no GUI event wakes
// it first.
constexpr int PollMs = 2;

// The pre-buffer loop gives up after this long and playback starts with what
// has arrived: a station that delivers slower than it plays fills the
// buffer never, and the window must not wait on it for ever.
constexpr std::chrono::milliseconds PrebufferLimit{10000};

// How often the wait for stream creation looks whether it is over when no
// GUI event (the creating thread posts one when done) wakes it first.
constexpr int CreatePollMs = 20;

// A text argument in the form the engine takes with BASS_UNICODE: UTF-16 on
// Windows, UTF-8 elsewhere.
class EngineText {
public:
    explicit EngineText(const QString &s)
#ifdef _WIN32
        : m_text(s)
    {}
    const char *get() const { return reinterpret_cast<const char *>(m_text.utf16()); }

private:
    QString m_text;
#else
        : m_text(s.toUtf8())
    {}
    const char *get() const { return m_text.constData(); }

private:
    QByteArray m_text;
#endif
};

// An unset entry point reads as the library's failure value.
QWORD filePosition(DWORD handle, DWORD mode)
{
    return bass::BASS_StreamGetFilePosition ? bass::BASS_StreamGetFilePosition(handle, mode) : QWORD(-1);
}

const char *tags(DWORD handle, DWORD kind)
{
    return bass::BASS_ChannelGetTags ? bass::BASS_ChannelGetTags(handle, kind) : nullptr;
}

// Stations send their texts in UTF-8 or in a single-byte code page. Valid
// UTF-8 is taken as such (a Turkish title in UTF-8 comes out whole); anything
// else is read as Windows-1254, which holds every Turkish letter.
QString decodeStationText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return store::fromCp1254(bytes);
    return text;
}

// Handles the GUI events that are waiting, or waits for the next one; the
// poll timer bounds that wait, so the loop reacts to the buffer within
// PollMs without spinning.
void pumpGuiEvents()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    else
        std::this_thread::yield();
}

struct Created {
    DWORD handle = 0;
    // The engine's error code when handle is 0.
    int error = 0;
};

// Opens url on a thread of its own and handles GUI events until the engine
// has answered, so the window keeps painting and taking input meanwhile.
// The engine bounds the opening by its time-outs; nothing here can cut it
// shorter, so this returns when the engine does.
Created createStreamPumping(const QString &url)
{
    if (!bass::BASS_StreamCreateURL)
        return {0, BASS_ERROR_INIT};
    struct Creation {
        std::atomic<bool> done{false};
        Created result;
    };
    auto creation = std::make_shared<Creation>();
    std::thread worker([creation, text = EngineText(url)] {
        creation->result.handle = bass::BASS_StreamCreateURL(text.get(), 0, StreamFlags, nullptr, nullptr);
        // The engine keeps its error code per thread: it is read here or never.
        if (creation->result.handle == 0)
            creation->result.error = bass::BASS_ErrorGetCode ? bass::BASS_ErrorGetCode() : BASS_ERROR_UNKNOWN;
        creation->done = true;
        // Wakes the GUI thread out of its wait for events.
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] {}, Qt::QueuedConnection);
    });
    QTimer poll;
    poll.start(CreatePollMs);
    while (!creation->done.load()) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(CreatePollMs));
    }
    worker.join();
    return creation->result;
}

} // namespace

EngineRadio::~EngineRadio() { freeStream(); }

void EngineRadio::init(QWidget *owner)
{
    freeStream();
    m_current = 0;
    m_statusCallback = nullptr;
    m_stationInfoCallback = nullptr;
    setTitleCallback(nullptr);

    void *window = nullptr;
    if (owner)
        window = reinterpret_cast<void *>(owner->window()->winId());
    const bool ready = bass::BASS_Init && bass::BASS_Init(-1, 44100, 0, window, nullptr);
    if (ready) {
        m_masterLevel = bass::BASS_SetVolume && bass::BASS_SetVolume(m_volume);
        if (bass::BASS_PluginLoad) {
            const EngineText plugin(bass::libraryFolder + QLatin1String(bass::pluginFileName));
            bass::BASS_PluginLoad(plugin.get(), BASS_UNICODE);
        }
        if (bass::BASS_SetConfig) {
            bass::BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
            // play() does the pre-buffering itself, with progress reports.
            bass::BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
        }
    }
    m_bound = true;
}

void EngineRadio::releaseStream() { freeStream(); }

void EngineRadio::freeStream()
{
    const DWORD h = m_stream;
    m_stream = 0;
    if (h != 0 && bass::BASS_StreamFree)
        bass::BASS_StreamFree(h);
    // No sync of h runs once BASS_StreamFree has returned.
    m_sync.reset();
}

void EngineRadio::setVolume(float value)
{
    // NaN fails both comparisons and is no volume at all.
    if (!(value >= 0.0f || value < 0.0f))
        return;
    m_volume = std::clamp(value, 0.0f, 1.0f);
    if (m_masterLevel)
        bass::BASS_SetVolume(m_volume);
    // Without a master level the engine ramps the stream to it within its
    // next device period.
    else if (m_stream != 0 && bass::BASS_ChannelSetAttribute)
        bass::BASS_ChannelSetAttribute(m_stream, BASS_ATTRIB_VOL, m_volume);
}

float EngineRadio::volume() { return m_volume; }

void EngineRadio::setStreamUrl(const QString &url) { m_url = url; }

void EngineRadio::pause()
{
    // A start still opening its stream must not make it sound afterwards,
    // and nothing of the stopped stream is reported any more.
    ++m_pauses;
    m_current = 0;
    if (m_stream != 0 && bass::BASS_ChannelStop)
        bass::BASS_ChannelStop(m_stream);
}

// The stream is released by the engine once it stops (BASS_STREAM_AUTOFREE);
// its handle then reads as stopped.
StreamFormat EngineRadio::streamFormat() const
{
    StreamFormat f;
    if (m_stream == 0 || !bass::BASS_ChannelGetInfo)
        return f;
    BASS_CHANNELINFO info{};
    if (!bass::BASS_ChannelGetInfo(m_stream, &info))
        return f;
    switch (info.ctype) {
    case BASS_CTYPE_STREAM_MP1:
        f.codec = QStringLiteral("MP1");
        break;
    case BASS_CTYPE_STREAM_MP2:
        f.codec = QStringLiteral("MP2");
        break;
    case BASS_CTYPE_STREAM_MP3:
        f.codec = QStringLiteral("MP3");
        break;
    case BASS_CTYPE_STREAM_AAC:
        f.codec = QStringLiteral("AAC");
        break;
    case BASS_CTYPE_STREAM_OGG:
        f.codec = QStringLiteral("Vorbis");
        break;
    case BASS_CTYPE_STREAM_OPUS:
        f.codec = QStringLiteral("Opus");
        break;
    case BASS_CTYPE_STREAM_FLAC:
    case BASS_CTYPE_STREAM_FLAC_OGG:
        f.codec = QStringLiteral("FLAC");
        break;
    case BASS_CTYPE_STREAM_WAV_PCM:
        f.codec = QStringLiteral("PCM");
        break;
    default:
        break;
    }
    f.sampleRate = int(info.freq);
    f.channels = int(info.chans);
    float kbps = 0;
    if (bass::BASS_ChannelGetAttribute && bass::BASS_ChannelGetAttribute(m_stream, BASS_ATTRIB_BITRATE, &kbps)
        && kbps > 0 && kbps < 100000)
        f.measuredKbps = int(kbps + 0.5f);
    return f;
}

bool EngineRadio::streamEnded()
{
    if (m_stream == 0 || !bass::BASS_ChannelIsActive)
        return false;
    return bass::BASS_ChannelIsActive(m_stream) == BASS_ACTIVE_STOPPED;
}

void EngineRadio::setStatusCallback(StatusCallback callback) { m_statusCallback = std::move(callback); }
void EngineRadio::setStationInfoCallback(StationInfoCallback callback) { m_stationInfoCallback = std::move(callback); }

void EngineRadio::setTitleCallback(TitleCallback callback)
{
    // The old callback is destroyed outside the lock.
    std::lock_guard lock(m_titleMutex);
    std::swap(m_titleCallback, callback);
}

bool EngineRadio::hasTitleCallback() const
{
    std::lock_guard lock(m_titleMutex);
    return bool(m_titleCallback);
}

void EngineRadio::setPauseOnIncomingCalls(bool pause)
{
    m_pauseOnIncomingCalls = pause;
    QMessageBox box(QMessageBox::Information, QStringLiteral("Error!"),
                    QStringLiteral("This Method Doesnt Working On Windows OS"), QMessageBox::Ok);
    box.exec();
}

// GUI events are handled while the stream opens and while it buffers, so
// another play() or a pause() may run inside this one. A play() that began
// later supersedes this one: the stream this one opened is released unheard,
// and this one returns as soon as it notices, reporting nothing, since every
// report of the newer stream is the newer play()'s to make; it returns
// whether the newer one left a stream. A pause() meanwhile drops this
// start's stream and its playback, and its reports.
bool EngineRadio::play()
{
    if (!m_bound) {
        m_lastError = BASS_ERROR_INIT;
        return false;
    }
    freeStream();

    const StreamId stream = ++m_starts;
    const unsigned pauses = m_pauses;
    m_current = stream;
    const auto superseded = [&] { return stream != m_starts; };
    // Neither superseded nor paused: this start's reports still count.
    const auto current = [&] { return !superseded() && pauses == m_pauses; };

    const Created created = createStreamPumping(m_url);
    if (!current() && created.handle != 0 && bass::BASS_StreamFree)
        bass::BASS_StreamFree(created.handle);
    if (superseded())
        return m_stream != 0;
    m_lastError = created.error;
    if (pauses != m_pauses || created.handle == 0)
        return created.handle != 0;
    m_stream = created.handle;

    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.start(PollMs);
    const auto giveUp = std::chrono::steady_clock::now() + PrebufferLimit;
    for (;;) {
        // Paused meanwhile, or buffering for longer than a start may take.
        if (pauses != m_pauses || std::chrono::steady_clock::now() >= giveUp)
            break;
        const uint32_t end = uint32_t(filePosition(m_stream, BASS_FILEPOS_END));
        // Unreadable, or a buffer of no size: no percentage can be had, so
        // playback starts with what has arrived.
        if (end == 0xFFFFFFFFu || end == 0)
            break;
        pumpGuiEvents();
        if (superseded())
            return m_stream != 0;
        if (pauses != m_pauses)
            break;
        const int64_t buffered = int64_t(filePosition(m_stream, BASS_FILEPOS_BUFFER));
        const int32_t percent = int32_t(uint32_t(buffered * 100 / int64_t(end)));
        if (m_statusCallback)
            m_statusCallback(stream, QString::fromLatin1(StatusLoading), percent);
        if (uint32_t(percent) > 75)
            break;
        if (filePosition(m_stream, BASS_FILEPOS_CONNECTED) == 0)
            break;
    }
    poll.stop();
    // A pause during the buffering stopped (and released) the stream.
    if (!current())
        return true;

    const char *lines = tags(m_stream, BASS_TAG_ICY);
    if (!lines)
        lines = tags(m_stream, BASS_TAG_HTTP);
    if (lines) {
        const StationInfo info = parseHeaderLines(lines);
        if (m_stationInfoCallback)
            m_stationInfoCallback(stream, info.name, info.bitRate);
    }

    reportTitle(m_stream, stream);

    if (bass::BASS_ChannelSetSync) {
        m_sync.reset(new SyncTarget{this, m_stream, stream});
        bass::BASS_ChannelSetSync(m_stream, BASS_SYNC_META, 0, &EngineRadio::titleSync, m_sync.get());
    }
    // Set before the first period is mixed: a quiet radio never starts loud.
    if (!m_masterLevel && bass::BASS_ChannelSetAttribute)
        bass::BASS_ChannelSetAttribute(m_stream, BASS_ATTRIB_VOL, m_volume);
    if (bass::BASS_ChannelPlay)
        bass::BASS_ChannelPlay(m_stream, FALSE);
    if (m_statusCallback)
        m_statusCallback(stream, QString::fromLatin1(StatusCompleted), 100);
    return true;
}

EngineRadio::StationInfo EngineRadio::parseHeaderLines(const char *lines)
{
    static constexpr char NameKey[] = "icy-name:";
    static constexpr char BitRateKey[] = "icy-br:";
    StationInfo info{QString::fromLatin1(StatusUnknown), QString::fromLatin1(StatusUnknown)};
    for (const char *line = lines; *line; line += std::strlen(line) + 1) {
        if (std::strncmp(line, NameKey, sizeof NameKey - 1) == 0)
            info.name = stationText(decodeStationText(QByteArray(line + sizeof NameKey - 1)), MaxNameLength);
        else if (std::strncmp(line, BitRateKey, sizeof BitRateKey - 1) == 0)
            info.bitRate = QStringLiteral("bitrate: ")
                           + stationText(decodeStationText(QByteArray(line + sizeof BitRateKey - 1)), MaxBitRateLength);
    }
    return info;
}

bool EngineRadio::parseStreamTitle(const QByteArray &meta, QString *title)
{
    static const QString Key = QStringLiteral("StreamTitle=");
    const QString text = decodeStationText(meta);
    const qsizetype key = text.indexOf(Key);
    if (key < 0)
        return false;
    // The character after the key is the opening quote and is skipped
    // unseen; the one before the first ';' (the closing quote) is dropped.
    const qsizetype start = key + Key.size() + 1;
    const qsizetype semicolon = text.indexOf(QLatin1Char(';'));
    const qsizetype count = semicolon - start - 1;
    *title = count > 0 ? stationText(text.mid(start, count), MaxTitleLength) : QString();
    return true;
}

QString EngineRadio::stationText(const QString &text, qsizetype maxLength)
{
    const auto hidden = [](char16_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F
               || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    };
    QString out;
    out.reserve(std::min(text.size(), maxLength));
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\t' || c == u'\n' || c == u'\r')
            out.append(QLatin1Char(' '));
        else if (!hidden(c))
            out.append(ch);
        // A text far over the limit is not read to its end.
        if (out.size() > maxLength)
            break;
    }
    if (out.size() <= maxLength)
        return out;
    // Room for the ellipsis, without leaving half a surrogate pair.
    qsizetype keep = maxLength - 1;
    if (keep > 0 && out.at(keep - 1).isHighSurrogate())
        --keep;
    out.truncate(keep);
    out.append(QChar(0x2026));
    return out;
}

void EngineRadio::reportTitle(DWORD handle, StreamId stream)
{
    // Dropped here, where it is made: a title of a stream that a later start
    // or a pause has left behind reaches no one.
    if (stream != m_current.load())
        return;
    const char *meta = tags(handle, BASS_TAG_META);
    if (!meta)
        return;
    // Copied at once: the engine replaces the block when the next one comes.
    const QByteArray bytes(meta);
    QString title;
    if (!parseStreamTitle(bytes, &title))
        return;
    TitleCallback report;
    {
        std::lock_guard lock(m_titleMutex);
        report = m_titleCallback;
    }
    if (report)
        report(stream, title);
}

void BASSCALL EngineRadio::titleSync(HSYNC, DWORD, DWORD, void *user)
{
    const auto *target = static_cast<const SyncTarget *>(user);
    // Nothing may unwind into the engine's thread.
    try {
        target->radio->reportTitle(target->handle, target->stream);
    } catch (...) {
    }
}
