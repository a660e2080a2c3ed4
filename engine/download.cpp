/*
 * download.cpp - one HTTP(S) GET on its own thread through libcurl's multi
 * interface, so that the thread can wait on the socket, on a wakeup (stop,
 * space in the buffer) and on its time-outs at once, and never spins.
 *
 * The ring is larger than END (what the player pre-buffers against): it
 * also takes a server's opening burst, so the socket does not back up and
 * metadata is parsed as it arrives. BUFFER reports at most END.
 *
 * Back-pressure: when the ring is full the write callback takes the bytes
 * it was given and then pauses the transfer; the reader wakes the thread
 * once an eighth of the ring is free, and only the download thread itself
 * resumes it (libcurl's rule). The
 * resume mark stays above 76 %: a player waiting for more than 75 % must
 * never find a paused download just below its mark.
 *
 * Locks: m_mutex only, and it is a leaf: no other lock is taken under it,
 * and it is not held while the META callback runs (that takes the stream's
 * tag lock and runs syncs).
 */
#include "engine/download.h"
#include "engine/playlist.h"

#include <curl/curl.h>

#include <algorithm>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// Room above END for one write of libcurl (at most CURL_MAX_WRITE_SIZE)
// that arrives while the fill is just under END.
constexpr std::size_t kSlack = 64 * 1024;
// Longest sleep of the transfer loop with nothing due: a safety net only,
// every event that matters wakes it.
constexpr long kMaxWaitMs = 1000;

int errorOf(CURLcode c)
{
    switch (c) {
    case CURLE_OK:
        return BASS_OK;
    case CURLE_OPERATION_TIMEDOUT:
        return BASS_ERROR_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return BASS_ERROR_SSL;
    case CURLE_OUT_OF_MEMORY:
        return BASS_ERROR_MEM;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return BASS_ERROR_PROTOCOL;
    default:
        return BASS_ERROR_FILEOPEN;
    }
}

} // namespace

Download::Download(Options options) : m_opt(std::move(options)) {}

Download::~Download()
{
    stop();
    if (m_thread.joinable()) {
        if (onThread())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void Download::start(std::shared_ptr<void> keepAlive)
{
    m_thread = std::thread([this, keep = std::move(keepAlive)] { run(); });
}

void Download::join()
{
    if (m_thread.joinable() && !onThread())
        m_thread.join();
}

void Download::stop()
{
    m_stopping = true;
    {
        std::lock_guard lk(m_mutex);
        m_cv.notify_all();
    }
    // The multi handle lives as long as the thread; wakeup is thread-safe.
    std::lock_guard lk(m_mutex);
    if (m_multi)
        curl_multi_wakeup(static_cast<CURLM *>(m_multi));
}

void Download::finish(int error)
{
    std::lock_guard lk(m_mutex);
    if (!m_finished) {
        m_finalError = error;
        m_finished = true;
    }
    m_cv.notify_all();
}

std::size_t Download::headerCb(char *p, std::size_t size, std::size_t n, void *self)
{
    try {
        return static_cast<Download *>(self)->header(p, size * n);
    } catch (...) {
        static_cast<Download *>(self)->m_callbackFailed = true;
        return 0;
    }
}

std::size_t Download::header(char *p, std::size_t len)
{
    Download *d = this;
    if (d->m_stopping)
        return 0;
    // Trailers of a chunked body come here too; the head is fixed by then.
    // (m_bodyStarted is written by this thread only.)
    if (d->m_bodyStarted)
        return len;
    // A status line after a finished head starts the next response of a
    // redirect chain.
    if (d->m_head.state() == ResponseHead::State::Complete)
        d->m_head.reset();
    if (d->m_head.state() == ResponseHead::State::Failed)
        return 0;
    d->m_head.feed(std::span<const char>(p, len));
    if (d->m_head.state() == ResponseHead::State::Failed)
        return 0;
    return len;
}

std::size_t Download::writeCb(char *p, std::size_t size, std::size_t n, void *self)
{
    // Nothing may unwind into libcurl: a failure here (out of memory, a
    // metadata callback that threw) ends this download, not the process.
    try {
        return static_cast<Download *>(self)->write(p, size * n);
    } catch (...) {
        static_cast<Download *>(self)->m_callbackFailed = true;
        return 0;
    }
}

std::size_t Download::write(char *p, std::size_t len)
{
    Download *d = this;
    if (d->m_stopping)
        return 0;
    std::vector<std::string> metas;
    std::vector<std::uint8_t> behind; // audio after the first metadata block of this piece
    std::size_t audio = 0;
    bool full = false;
    // Under m_mutex, after the ring has grown: wakes the reader and tells
    // whether the transfer must pause.
    auto publish = [d] {
        const bool isFull = d->m_ring.size() >= d->m_logicalCap;
        if (isFull)
            d->m_pausedForSpace = true;
        d->m_cv.notify_all();
        return isFull;
    };
    {
        std::unique_lock lk(d->m_mutex);
        if (!d->m_bodyStarted) {
            if (d->m_head.state() != ResponseHead::State::Complete)
                return 0;
            std::string ct = d->m_head.contentType();
            std::size_t endBytes;
            if (detectPlaylist(ct, {}) != PlaylistKind::None)
                endBytes = kMaxPlaylistBytes;
            else {
                int kbps = d->m_head.bitRateKbps();
                endBytes = downloadBufferBytes(kbps > 0 ? kbps : assumedKbps(ct), d->m_opt.bufferMs);
            }
            // The ring holds more than END: a server's opening burst (often
            // several seconds of audio) then lands in memory at once instead
            // of backing up in the socket, where every later metadata block
            // would wait behind it before its sync could fire.
            std::size_t storeBytes = endBytes;
            if (detectPlaylist(ct, {}) == PlaylistKind::None) {
                int kbps = d->m_head.bitRateKbps();
                storeBytes = std::max(endBytes, storeBufferBytes(kbps > 0 ? kbps : assumedKbps(ct)));
            }
            d->m_ring.allocate(storeBytes + kSlack);
            d->m_logicalCap = storeBytes;
            d->m_end = endBytes;
            d->m_demux.emplace(d->m_head.metaInt());
            char *eff = nullptr;
            if (curl_easy_getinfo(static_cast<CURL *>(d->m_easy), CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff)
                d->m_effectiveUrl = eff;
            else
                d->m_effectiveUrl = d->m_opt.url;
            d->m_bodyStarted = true;
            d->m_cv.notify_all();
        }
        // Only when a write arrives after the pause below (libcurl may hand
        // over what it has read already): libcurl then keeps the bytes.
        if (d->m_ring.free() < len) {
            d->m_pausedForSpace = true;
            d->m_cv.notify_all();
            return CURL_WRITEFUNC_PAUSE;
        }
        d->m_demux->feed(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(p), len),
            [&](std::span<const std::uint8_t> a) {
                if (metas.empty())
                    d->m_ring.write(a.data(), a.size());
                else
                    behind.insert(behind.end(), a.begin(), a.end());
                audio += a.size();
            },
            [&](std::string_view m) { metas.emplace_back(m); });
        d->m_downloaded += len;
        if (behind.empty())
            full = publish();
    }
    if (d->m_onMeta)
        for (const auto &m : metas) {
            if (d->m_stopping)
                break;
            d->m_onMeta(m);
        }
    // Audio that came after a metadata block is buffered only once the block
    // has been handed over: a player that starts when the buffer is full
    // enough then finds the title that came before that audio. (The ring
    // had room for all of this piece, and only this thread fills it.)
    if (!behind.empty()) {
        std::lock_guard lk(d->m_mutex);
        d->m_ring.write(behind.data(), behind.size());
        full = publish();
    }
    // Full: the transfer pauses with every byte it delivered taken, so that
    // resuming it never has libcurl replay held-back data (libcurl 7.88 can
    // end a resumed HTTP/1 transfer as complete when it does).
    if (full)
        curl_easy_pause(static_cast<CURL *>(d->m_easy), CURLPAUSE_RECV);
    d->m_audioSinceProgress += audio;
    if (d->m_audioSinceProgress >= minProgressBytes()) {
        d->m_audioSinceProgress = 0;
        d->m_lastData = Clock::now();
    }
    return len;
}

std::size_t Download::minProgressBytes() const
{
    return std::max<std::size_t>(1, m_opt.readTimeoutMs * kMinAudioBytesPerSecond / 1000);
}

void Download::run()
{
    try {
        if (m_opt.hls)
            runHls();
        else
            transfer();
    } catch (...) {
        // Only the ring's allocation and libcurl's setup can throw here;
        // the stream then ends as if the connection had dropped.
        {
            std::lock_guard lk(m_mutex);
            m_multi = nullptr;
            m_easy = nullptr;
        }
        finish(BASS_ERROR_MEM);
    }
}

void Download::transfer()
{
    CURLM *multi = curl_multi_init();
    CURL *easy = curl_easy_init();
    if (!multi || !easy) {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        finish(BASS_ERROR_MEM);
        return;
    }
    {
        std::lock_guard lk(m_mutex);
        m_multi = multi;
        m_easy = easy;
    }
    curl_slist *headers = curl_slist_append(nullptr, "Icy-MetaData: 1");
    // Shoutcast answers "ICY 200 OK"; libcurl reads it as an HTTP/1.0 status.
    curl_slist *aliases = curl_slist_append(nullptr, "ICY 200 OK");
    aliases = curl_slist_append(aliases, "ICY 200");

    curl_easy_setopt(easy, CURLOPT_URL, m_opt.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, aliases);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_opt.connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, m_opt.agent.c_str());
    if (!m_opt.proxy.empty())
        curl_easy_setopt(easy, CURLOPT_PROXY, m_opt.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 16384L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Download::headerCb);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Download::writeCb);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_multi_add_handle(multi, easy);

    const auto started = Clock::now();
    m_lastData = started;
    int error = BASS_OK;
    bool done = false;
    while (!done) {
        if (m_stopping) {
            error = BASS_ERROR_UNKNOWN;
            break;
        }
        if (m_pausedForSpace) {
            bool room;
            {
                std::lock_guard lk(m_mutex);
                room = hasRoom();
            }
            if (room) {
                m_pausedForSpace = false;
                m_lastData = Clock::now();
                curl_easy_pause(easy, CURLPAUSE_CONT);
            }
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE) {
                error = errorOf(m->data.result);
                if (m->data.result == CURLE_WRITE_ERROR || m->data.result == CURLE_RECV_ERROR) {
                    if (m_head.state() == ResponseHead::State::Failed)
                        error = BASS_ERROR_PROTOCOL;
                    else if (m_callbackFailed)
                        error = BASS_ERROR_MEM;
                }
                done = true;
            }
        }
        if (done)
            break;
        const auto now = Clock::now();
        bool body;
        {
            std::lock_guard lk(m_mutex);
            body = m_bodyStarted;
        }
        if (!body && now - started > std::chrono::milliseconds(m_opt.connectTimeoutMs)) {
            error = BASS_ERROR_TIMEOUT;
            break;
        }
        if (body && !m_pausedForSpace && now - m_lastData > std::chrono::milliseconds(m_opt.readTimeoutMs)) {
            error = BASS_ERROR_TIMEOUT;
            break;
        }
        // Sleep until the socket, a wakeup (stop, room in the ring), one of
        // libcurl's timers or the next time-out of ours is due; a paused
        // transfer has none of ours. At 128 kbit/s a server sends a few
        // pieces a second, and those are the only wake-ups while playing.
        long wait = -1;
        curl_multi_timeout(multi, &wait);
        if (wait < 0 || wait > kMaxWaitMs)
            wait = kMaxWaitMs;
        if (!m_pausedForSpace) {
            const auto due = body ? m_lastData + std::chrono::milliseconds(m_opt.readTimeoutMs)
                                  : started + std::chrono::milliseconds(m_opt.connectTimeoutMs);
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count() + 1;
            wait = std::clamp<long>(static_cast<long>(left), 1, wait);
        }
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
    if (error == BASS_OK) {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        std::lock_guard lk(m_mutex);
        if (!m_bodyStarted && (code < 200 || code > 299))
            error = BASS_ERROR_FILEOPEN;
    }
    {
        std::lock_guard lk(m_mutex);
        m_multi = nullptr;
        m_easy = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    curl_slist_free_all(aliases);
    finish(error);
}

bool Download::waitHead(int &error, Clock::time_point deadline)
{
    std::unique_lock lk(m_mutex);
    if (!m_cv.wait_until(lk, deadline, [&] { return m_bodyStarted || m_finished || m_stopping; })) {
        error = BASS_ERROR_TIMEOUT;
        return false;
    }
    if (!m_bodyStarted) {
        error = m_finalError != BASS_OK ? m_finalError.load() : BASS_ERROR_FILEOPEN;
        return false;
    }
    int status = m_head.status();
    if (status < 200 || status > 299) {
        error = BASS_ERROR_FILEOPEN;
        return false;
    }
    return true;
}

std::string Download::peek(std::size_t n, Clock::time_point deadline)
{
    std::unique_lock lk(m_mutex);
    m_cv.wait_until(lk, deadline,
                    [&] { return m_ring.size() >= n || m_ring.size() >= m_logicalCap || m_finished || m_stopping; });
    std::string out(std::min(n, m_ring.size()), '\0');
    m_ring.peek(reinterpret_cast<std::uint8_t *>(out.data()), out.size());
    return out;
}

std::size_t Download::read(std::uint8_t *p, std::size_t n, Clock::time_point deadline)
{
    std::size_t got;
    bool wake;
    {
        std::unique_lock lk(m_mutex);
        auto ready = [&] { return m_ring.size() > 0 || m_finished || m_stopping; };
        if (deadline == Clock::time_point::max())
            m_cv.wait(lk, ready);
        else if (!m_cv.wait_until(lk, deadline, ready))
            return 0;
        if (m_stopping)
            return 0;
        got = m_ring.read(p, n);
        wake = m_pausedForSpace && hasRoom();
        // The HLS producer waits on the condition, a transfer in libcurl.
        if (wake && m_opt.hls)
            m_cv.notify_all();
        else if (wake && m_multi)
            curl_multi_wakeup(static_cast<CURLM *>(m_multi));
    }
    m_consumed += got;
    return got;
}

void Download::waitBuffered(std::size_t n)
{
    std::unique_lock lk(m_mutex);
    // A paused transfer takes nothing more in until someone reads.
    m_cv.wait(lk, [&] { return m_ring.size() >= n || m_pausedForSpace || m_finished || m_stopping; });
}

std::uint64_t Download::buffered() const
{
    std::lock_guard lk(m_mutex);
    return std::min<std::uint64_t>(m_ring.size(), m_end.load());
}

std::size_t downloadBufferBytes(int kbps, DWORD bufferMs)
{
    std::uint64_t ms = std::clamp<DWORD>(bufferMs, kMinEndMs, kEndMs);
    std::uint64_t bytes = static_cast<std::uint64_t>(kbps) * 1000 / 8 * ms / 1000;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes, kMinEndBytes, 512 * 1024));
}

std::size_t storeBufferBytes(int kbps)
{
    std::uint64_t bytes = static_cast<std::uint64_t>(kbps) * 1000 / 8 * kStoreMs / 1000;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes, 8 * 1024, kMaxStoreBytes));
}

int assumedKbps(const std::string &contentType)
{
    if (contentType.find("flac") != std::string::npos)
        return 900;
    if (contentType.find("aac") != std::string::npos || contentType.find("mp4") != std::string::npos)
        return 64;
    return 128;
}

} // namespace engine
