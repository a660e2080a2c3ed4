/*
 * stream.cpp - opening a stream (playlists, format probe) and its decode
 * thread: the decoder (decoder.h) reads the download ring and turns it into
 * stereo float at the output rate, which fills the stream's PCM ring; the
 * thread waits (never spins) while that ring is full.
 *
 * Lifetime: each of the stream's threads holds a reference to it, so the
 * object outlives a BASS_StreamFree made from inside one of its own sync
 * callbacks; shutdown() joins every thread but the calling one, and the
 * handle table keeps such a stream as retiring until someone on another
 * thread has joined that one too (api.cpp).
 *
 * Locks: m_tagMutex and m_stateMutex are each taken alone; the output
 * callback takes m_stateMutex inside the output's mix lock (mixed()), so
 * neither is held while calling the output, a sync or a join.
 */
#include "engine/stream.h"
#include "engine/decoder.h"
#include "engine/hls.h"
#include "engine/ogg.h"
#include "engine/output.h"
#include "engine/playlist.h"
#include "engine/settings.h"

#include <chrono>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes the decoder may consume without producing a frame before the
// stream counts as garbage and ends.
constexpr std::uint64_t kMaxBytesWithoutAudio = 256 * 1024;
// The download thread gives up on a head after the connect time-out; this
// covers its polling step.
constexpr std::chrono::milliseconds kHeadGrace{500};
// Bytes looked at to recognise a playlist whose type does not say so.
constexpr std::size_t kPlaylistSniffBytes = 512;
// Longest a start waits for its first period to be decoded (see play()).
constexpr std::chrono::milliseconds kFirstPeriodWait{250};

} // namespace

Stream::Stream(DWORD f, int rate) : m_flags(f), m_rate(rate), m_pcm(static_cast<std::size_t>(rate * kPcmSeconds), 2) {}

Stream::~Stream()
{
    shutdown();
    // Still joinable only when the last reference went on the decode thread
    // itself, which is about to end.
    if (m_decodeThread.joinable())
        m_decodeThread.detach();
    m_dec.reset();
    m_dl.reset();
}

std::shared_ptr<Stream> Stream::open(const std::string &url, DWORD flags, int &error)
{
    int attempts = 0;
    return openAt(url, flags, 0, attempts, error);
}

std::shared_ptr<Stream> Stream::openAt(const std::string &url, DWORD flags, int depth, int &attempts, int &error)
{
    if (!isHttpUrl(url)) {
        error = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    if (++attempts > kMaxOpenAttempts) {
        error = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    Settings &cfg = settings();
    Download::Options opt;
    opt.url = url;
    opt.connectTimeoutMs = cfg.netTimeoutMs;
    opt.readTimeoutMs = cfg.netReadTimeoutMs;
    opt.bufferMs = cfg.netBufferMs;
    {
        std::lock_guard lk(cfg.textMutex);
        opt.agent = cfg.agent;
        opt.proxy = cfg.proxy;
    }

    // One deadline for everything this address may take, whatever the
    // server does once it has answered: the head within the connect
    // time-out, the playlist or the format within the read time-out after
    // it. A playlist's entries each get their own.
    const auto started = Clock::now();
    const auto headDeadline = started + std::chrono::milliseconds(opt.connectTimeoutMs) + kHeadGrace;
    const auto deadline = started + std::chrono::milliseconds(opt.connectTimeoutMs + opt.readTimeoutMs);

    std::shared_ptr<Stream> s(new Stream(flags, output::rate()));
    s->m_dl = std::make_unique<Download>(opt);
    Stream *raw = s.get();
    s->m_dl->setOnMeta([raw](std::string_view m) { raw->takeMeta(m); });
    s->m_dl->start(s);
    if (!s->m_dl->waitHead(error, headDeadline)) {
        s->shutdown();
        return nullptr;
    }
    std::string ct = s->m_dl->head().contentType();

    // A live HLS station is one stream, not a list of stations: played
    // whether or not playlists are followed.
    if (!isAudioType(ct) && looksLikeHls(ct, s->m_dl->peek(kPlaylistSniffBytes, deadline))) {
        if (!s->openHls(opt, error)) {
            s->shutdown();
            return nullptr;
        }
        ct = s->m_dl->head().contentType();
    } else if (cfg.netPlaylist && !isAudioType(ct)) {
        // An audio type is believed: its first bytes are not waited for.
        PlaylistKind kind = detectPlaylist(ct, s->m_dl->peek(kPlaylistSniffBytes, deadline));
        if (kind != PlaylistKind::None) {
            PlaylistParser parser(kind);
            char buf[4096];
            while (!parser.full()) {
                std::size_t n = s->m_dl->read(reinterpret_cast<std::uint8_t *>(buf), sizeof buf, deadline);
                if (n == 0)
                    break;
                parser.feed(std::span<const char>(buf, n));
            }
            parser.finish();
            s->shutdown();
            s.reset();
            error = BASS_ERROR_FILEFORM;
            if (depth >= kMaxPlaylistDepth)
                return nullptr;
            for (const auto &entry : parser.entries()) {
                if (attempts >= kMaxOpenAttempts)
                    break;
                if (auto r = openAt(entry, flags, depth + 1, attempts, error))
                    return r;
            }
            return nullptr;
        }
    }

    const ResponseHead &head = s->m_dl->head();
    s->m_isIcy = head.icy();
    (s->m_isIcy ? s->m_icyTags : s->m_httpTags) = head.tagList();
    s->m_dec = makeDecoder(ct, s->m_rate);
    s->m_dec->onComments = [raw](const std::vector<std::string> &c) { raw->takeComments(c); };
    if (!s->m_dec->open(*s->m_dl, ct, deadline, error)) {
        // A body cut short by the network says more than "not audio".
        if (!s->m_dl->connected() && s->m_dl->finalError() != BASS_OK)
            error = s->m_dl->finalError();
        s->shutdown();
        return nullptr;
    }
    s->m_decodeThread = std::thread([self = s] {
        self->decodeLoop();
        self->m_decodeDone = true;
    });
    s->m_decodeThreadId = s->m_decodeThread.get_id();
    s->m_downloadThreadId = s->m_dl->threadId();
    return s;
}

bool Stream::openHls(Download::Options opt, int &error)
{
    // The playlist as first fetched, then the download is handed over to
    // the HLS producer, which reloads it from where it came from.
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::milliseconds(opt.connectTimeoutMs + opt.readTimeoutMs);
    std::string body;
    char buf[4096];
    while (body.size() <= kMaxHlsPlaylistBytes) {
        std::size_t n = m_dl->read(reinterpret_cast<std::uint8_t *>(buf), sizeof buf, deadline);
        if (n == 0)
            break;
        body.append(buf, n);
    }
    const bool complete = !m_dl->connected() && m_dl->finalError() == BASS_OK;
    const int dlError = m_dl->finalError();
    opt.url = m_dl->effectiveUrl();
    m_dl->stop();
    m_dl->join();
    if (body.size() > kMaxHlsPlaylistBytes) {
        error = BASS_ERROR_FILEFORM;
        return false;
    }
    if (!complete) {
        error = dlError != BASS_OK ? dlError : BASS_ERROR_TIMEOUT;
        return false;
    }
    opt.hls = true;
    opt.hlsPlaylist = std::move(body);
    // The producer needs the media playlist of a master and the first
    // segment before the format is known: the same time as any address.
    const auto headDeadline = Clock::now() + std::chrono::milliseconds(opt.connectTimeoutMs + opt.readTimeoutMs);
    m_dl = std::make_unique<Download>(std::move(opt));
    m_dl->setOnMeta([this](std::string_view m) { takeMeta(m); });
    m_dl->start(shared_from_this());
    return m_dl->waitHead(error, headDeadline);
}

void Stream::shutdown()
{
    m_stopping = true;
    m_playing = false;
    output::remove(this, output::Leaving::Stopped);
    {
        std::lock_guard lk(m_stateMutex);
        m_stateCv.notify_all();
    }
    if (m_dl)
        m_dl->stop();
    if (m_decodeThread.joinable() && m_decodeThread.get_id() != std::this_thread::get_id())
        m_decodeThread.join();
    if (m_dl)
        m_dl->join();
}

bool Stream::onOwnThread() const
{
    const auto self = std::this_thread::get_id();
    return self == m_decodeThreadId || self == m_downloadThreadId;
}

bool Stream::threadsEnded() const { return m_decodeDone && !m_dl->connected(); }

bool Stream::play()
{
    if (m_stopping || m_ended)
        return false;
    // With pre-buffering by the engine, the decode thread first waits for
    // the buffer, which may take a while: no wait for a period then.
    const DWORD pre = std::min<DWORD>(settings().netPrebuf, 100);
    const bool decodable = pre == 0 || m_dl->buffered() >= m_dl->endPosition() * pre / 100;
    {
        std::unique_lock lk(m_stateMutex);
        m_playing = true;
        m_stateCv.notify_all();
        // A device that opens before a period is decoded plays a period of
        // silence first (the stream joins at its next one): a first sound
        // 0.1 s late, as happens when the decode thread is slow to get a
        // core. Decoding a period takes well under a millisecond.
        if (!m_mixing && decodable && std::this_thread::get_id() != m_decodeThread.get_id()) {
            m_wantSound = true;
            const auto frames = static_cast<std::size_t>(output::periodFrames(m_rate));
            m_stateCv.wait_for(lk, kFirstPeriodWait,
                               [&] { return m_pcm.available() >= frames || m_decodeEnded || m_stopping; });
            m_wantSound = false;
        }
    }
    return output::add(this);
}

void Stream::stopSound()
{
    {
        std::lock_guard lk(m_stateMutex);
        m_playing = false;
        m_stateCv.notify_all();
    }
    output::remove(this, output::Leaving::Stopped);
    // Out of the mix: a later play() starts afresh.
    m_mixing = false;
    m_stalled = false;
}

DWORD Stream::activity() const
{
    if (!m_playing || m_ended || m_stopping)
        return BASS_ACTIVE_STOPPED;
    return m_stalled ? BASS_ACTIVE_STALLED : BASS_ACTIVE_PLAYING;
}

float Stream::measuredKbps() const
{
    // Read in this order, the bytes never lag the frames they decoded to.
    const std::uint64_t frames = m_framesDecoded.load(std::memory_order_relaxed);
    const std::uint64_t bytes = m_bytesDecoded.load(std::memory_order_relaxed);
    // A decoder holds up to some 12 KB it has read but not yet decoded
    // (AAC; MP3 and Ogg 4 KB): over 4 s of audio that is within a few per
    // cent at common rates, over the first second it could double them.
    if (frames < 4 * static_cast<std::uint64_t>(m_rate))
        return 0.0f;
    return static_cast<float>(static_cast<double>(bytes) * 8.0 * m_rate / static_cast<double>(frames) / 1000.0);
}

QWORD Stream::filePosition(DWORD mode) const
{
    switch (mode) {
    case BASS_FILEPOS_CURRENT:
        return m_dl->consumed();
    case BASS_FILEPOS_DOWNLOAD:
        return m_dl->downloaded();
    case BASS_FILEPOS_END:
        return m_dl->endPosition();
    case BASS_FILEPOS_START:
        return 0;
    case BASS_FILEPOS_CONNECTED:
        return m_dl->connected() ? 1 : 0;
    case BASS_FILEPOS_BUFFER:
        return m_dl->buffered();
    default:
        setError(BASS_ERROR_ILLTYPE);
        return static_cast<QWORD>(-1);
    }
}

std::optional<std::string> Stream::tags(DWORD kind) const
{
    switch (kind) {
    case BASS_TAG_HTTP:
        if (m_isIcy)
            return std::nullopt;
        return m_httpTags;
    case BASS_TAG_ICY:
        if (!m_isIcy)
            return std::nullopt;
        return m_icyTags;
    case BASS_TAG_META: {
        std::lock_guard lk(m_tagMutex);
        if (!m_meta)
            return std::nullopt;
        return *m_meta + '\0';
    }
    case BASS_TAG_OGG: {
        std::lock_guard lk(m_tagMutex);
        return m_oggTags;
    }
    default:
        return std::nullopt;
    }
}

HSYNC Stream::addSync(DWORD type, SYNCPROC *proc, void *user)
{
    static std::atomic<HSYNC> next{1};
    HSYNC id = next++;
    if (id == 0)
        id = next++;
    std::lock_guard lk(m_tagMutex);
    m_syncs.push_back({id, type, proc, user});
    return id;
}

void Stream::fireSyncs(DWORD type, DWORD data)
{
    std::vector<Sync> list;
    {
        std::lock_guard lk(m_tagMutex);
        for (const auto &s : m_syncs)
            if (s.type == type)
                list.push_back(s);
    }
    for (const auto &s : list) {
        if (m_stopping)
            return;
        s.proc(s.id, m_handle, data, s.user);
    }
}

void Stream::takeMeta(std::string_view block)
{
    {
        // A server repeats its block every interval whether or not the
        // title changed (HLS every segment); only a change is news.
        std::lock_guard lk(m_tagMutex);
        if (m_meta && *m_meta == block)
            return;
        m_meta = std::string(block);
    }
    fireSyncs(BASS_SYNC_META, 0);
}

void Stream::takeComments(const std::vector<std::string> &comments)
{
    // The first logical stream's title is there at open, as an ICY
    // station's is; a later one counts as a title change when its comments
    // differ (a server repeating the same headers changes nothing).
    std::string block = commentTagBlock(comments);
    const std::string title = streamTitleFromComments(comments);
    {
        std::lock_guard lk(m_tagMutex);
        if (m_oggTags == block)
            return;
        m_oggTags = std::move(block);
        if (title.empty())
            return;
        m_meta = title;
    }
    fireSyncs(BASS_SYNC_META, 0);
}

bool Stream::readyToMix(std::size_t frames)
{
    if (m_mixing.load(std::memory_order_relaxed))
        return true;
    if (m_pcm.available() < frames && !m_decodeEnded)
        return false;
    m_mixing.store(true, std::memory_order_relaxed);
    return true;
}

void Stream::mixed(std::size_t frames, std::size_t wanted)
{
    m_stalled = frames < wanted && !m_decodeEnded;
    bool wake = (m_wantSpace && m_pcm.space() >= m_pcm.capacity() / 2) || (m_decodeEnded && m_pcm.available() == 0);
    if (wake) {
        std::lock_guard lk(m_stateMutex);
        m_stateCv.notify_all();
    }
}

bool Stream::pushPcm(const float *p, std::size_t frames)
{
    while (frames > 0) {
        std::size_t n = m_pcm.write(p, frames);
        p += n * 2;
        frames -= n;
        if (m_wantSound) {
            std::lock_guard lk(m_stateMutex);
            m_stateCv.notify_all();
        }
        if (frames == 0)
            break;
        std::unique_lock lk(m_stateMutex);
        m_wantSpace = true;
        m_stateCv.wait(lk, [&] { return m_pcm.space() >= m_pcm.capacity() / 2 || m_stopping.load(); });
        m_wantSpace = false;
        if (m_stopping)
            return false;
    }
    return !m_stopping;
}

void Stream::decodeLoop()
{
    // Whatever goes wrong in decoding (a failed allocation included) ends
    // this stream the way the end of its body does; the process lives on.
    bool ended = false;
    try {
        ended = decodeAll();
    } catch (...) {
        ended = !m_stopping;
    }
    if (!ended)
        return;
    {
        // The end is when the last sample has been heard: a stop meanwhile
        // holds the rest until a play() lets the output take it.
        std::unique_lock lk(m_stateMutex);
        m_decodeEnded = true;
        m_stateCv.wait(lk, [&] { return (m_pcm.available() == 0 && m_playing.load()) || m_stopping.load(); });
    }
    if (m_stopping)
        return;
    m_ended = true;
    m_playing = false;
    output::remove(this, output::Leaving::Ended);
    fireSyncs(BASS_SYNC_END, 0);
    if ((m_flags & BASS_STREAM_AUTOFREE) && !m_stopping)
        autoFree(this);
}

bool Stream::decodeAll()
{
    Decoder &d = *m_dec;
    std::vector<float> out;
    bool started = false;
    std::uint64_t consumedAtAudio = 0;
    while (!m_stopping) {
        {
            std::unique_lock lk(m_stateMutex);
            m_stateCv.wait(lk, [&] { return m_playing.load() || m_stopping.load(); });
        }
        if (m_stopping)
            return false;
        if (!started) {
            started = true;
            consumedAtAudio = m_dl->consumed();
            DWORD pre = std::min<DWORD>(settings().netPrebuf, 100);
            if (pre > 0)
                m_dl->waitBuffered(m_dl->endPosition() * pre / 100);
        }
        long n = d.decode(out);
        if (n < 0)
            break;
        if (n > 0) {
            consumedAtAudio = m_dl->consumed();
            m_bytesDecoded.store(consumedAtAudio, std::memory_order_relaxed);
            m_framesDecoded.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            if (!pushPcm(out.data(), static_cast<std::size_t>(n)))
                return false;
        } else if (m_dl->consumed() - consumedAtAudio > kMaxBytesWithoutAudio) {
            break;
        }
    }
    if (m_stopping)
        return false;
    // The body ended (or turned to garbage): play out what is decoded.
    if (long n = d.drain(out); n > 0 && !pushPcm(out.data(), static_cast<std::size_t>(n)))
        return false;
    return true;
}

} // namespace engine
