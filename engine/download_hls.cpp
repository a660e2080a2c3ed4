/*
 * download_hls.cpp - the second producer of a Download: a live HLS
 * station. Its thread reloads the media playlist, fetches each new segment
 * once, in sequence order, and writes the audio it carries (packed ADTS or
 * MPEG audio, or the audio stream of MPEG-TS) into the ring as one
 * continuous elementary stream, which the decoder reads as it reads any
 * other station. Titles from the segments' ID3 tags go to the META
 * callback as ICY StreamTitle blocks.
 *
 * Every request uses one easy handle (one kept-alive connection) in a
 * multi handle, so stop() wakes the thread wherever it waits: in a
 * request, between reloads or for room in the ring.
 *
 * What a hostile station may make it do is bounded: every request makes
 * the progress a stream must make against the read time-out and ends by a
 * deadline of two target durations after the time-outs; the playlist is
 * reloaded at most twice a second; a few failed segments in a row end the
 * stream; a window that jumped ahead is joined near its live end.
 *
 * Locks: the Download's m_mutex only (see download.cpp), never held while a
 * request runs or a title is sent.
 */
#include "engine/download.h"
#include "engine/hls.h"

#include <curl/curl.h>

#include <algorithm>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// Segments in a row whose content is not recognised before the stream ends.
constexpr int kMaxUnknownSegments = 3;
// Segment fetches in a row that fail before the stream ends: a station whose
// segments are gone is a station that dropped, for the player's reconnect,
// not a list of addresses to try one after another (each load of a playlist
// may list thousands, anywhere).
constexpr int kMaxFailedSegments = 3;
// The playlist is reloaded at most this often, whatever target duration it
// gives: half the shortest one that a playlist may have (1 s).
constexpr std::chrono::milliseconds kMinReloadInterval{500};

struct Sink {
    std::string *body;
    std::size_t max;
    // Bytes (of head and body) that count as progress against the read
    // time-out, as for a stream: a byte now and then holds no fetch open.
    std::size_t minProgress;
    bool over = false;
    bool any = false;
    Clock::time_point lastData;
    std::size_t sinceProgress = 0;
};

void received(Sink *s, std::size_t len)
{
    const auto now = Clock::now();
    if (!s->any) {
        s->any = true;
        s->lastData = now;
    }
    s->sinceProgress += len;
    if (s->sinceProgress >= s->minProgress) {
        s->sinceProgress = 0;
        s->lastData = now;
    }
}

std::size_t sinkWrite(char *p, std::size_t size, std::size_t n, void *user)
{
    auto *s = static_cast<Sink *>(user);
    std::size_t len = size * n;
    received(s, len);
    if (s->body->size() + len > s->max) {
        s->over = true;
        return 0;
    }
    // Nothing may unwind into libcurl: a failed allocation ends the request.
    try {
        s->body->append(p, len);
    } catch (...) {
        s->over = true;
        return 0;
    }
    return len;
}

std::size_t sinkHeader(char *, std::size_t size, std::size_t n, void *user)
{
    auto *s = static_cast<Sink *>(user);
    received(s, size * n);
    return size * n;
}

struct CurlHandles {
    CURLM *multi = curl_multi_init();
    CURL *easy = curl_easy_init();
    ~CurlHandles()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
    }
};

} // namespace

int Download::fetch(const std::string &url, std::size_t maxBytes, std::string &body, std::string &finalUrl,
                    Clock::time_point deadline)
{
    CURLM *multi = static_cast<CURLM *>(m_multi);
    CURL *easy = static_cast<CURL *>(m_easy);
    body.clear();
    Sink sink{&body, maxBytes, minProgressBytes(), false, false, Clock::now()};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &sinkWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &sinkHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &sink);
    curl_multi_add_handle(multi, easy);
    const auto started = Clock::now();
    int error = BASS_OK;
    bool done = false;
    while (!done) {
        if (m_stopping) {
            error = BASS_ERROR_UNKNOWN;
            break;
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &left))
            if (m->msg == CURLMSG_DONE) {
                done = true;
                error = m->data.result == CURLE_OK                   ? BASS_OK
                        : m->data.result == CURLE_OPERATION_TIMEDOUT ? BASS_ERROR_TIMEOUT
                        : sink.over                                  ? BASS_ERROR_FILEFORM
                                                                     : BASS_ERROR_FILEOPEN;
            }
        if (done)
            break;
        const auto now = Clock::now();
        // The same time-outs as a stream's: the response within the connect
        // time-out, then never silent for longer than the read time-out.
        if (!sink.any && now - started > std::chrono::milliseconds(m_opt.connectTimeoutMs)) {
            error = BASS_ERROR_TIMEOUT;
            break;
        }
        if (sink.any && now - sink.lastData > std::chrono::milliseconds(m_opt.readTimeoutMs)) {
            error = BASS_ERROR_TIMEOUT;
            break;
        }
        if (now > deadline) {
            error = BASS_ERROR_TIMEOUT;
            break;
        }
        long wait = 0;
        curl_multi_timeout(multi, &wait);
        if (wait < 0 || wait > 250)
            wait = 250;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
    if (error == BASS_OK) {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        if (code < 200 || code > 299)
            error = BASS_ERROR_FILEOPEN;
        char *eff = nullptr;
        finalUrl = curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff ? eff : url;
    }
    curl_multi_remove_handle(multi, easy);
    return error;
}

bool Download::startBody(const std::string &contentType, int kbps)
{
    std::lock_guard lk(m_mutex);
    m_head.reset();
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\n\r\n";
    m_head.feed(std::string_view(head));
    const std::size_t endBytes = downloadBufferBytes(kbps, m_opt.bufferMs);
    const std::size_t storeBytes = std::max(endBytes, storeBufferBytes(kbps));
    m_ring.allocate(storeBytes);
    m_logicalCap = storeBytes;
    m_end = endBytes;
    m_effectiveUrl = m_opt.url;
    m_bodyStarted = true;
    m_cv.notify_all();
    return true;
}

bool Download::putAudio(std::span<const std::uint8_t> data)
{
    while (!data.empty()) {
        std::unique_lock lk(m_mutex);
        if (m_ring.size() >= m_logicalCap) {
            m_pausedForSpace = true;
            m_cv.notify_all();
            m_cv.wait(lk, [&] { return hasRoom() || m_stopping.load(); });
            m_pausedForSpace = false;
        }
        if (m_stopping)
            return false;
        std::size_t n = std::min({data.size(), m_logicalCap - m_ring.size(), m_ring.free()});
        m_ring.write(data.data(), n);
        m_downloaded += n;
        data = data.subspan(n);
        m_cv.notify_all();
    }
    return !m_stopping;
}

void Download::sendTitle(const std::string &title)
{
    if (title == m_lastTitle)
        return;
    m_lastTitle = title;
    if (m_onMeta && !m_stopping)
        m_onMeta(streamTitleMeta(title));
}

bool Download::sleepUntil(Clock::time_point t)
{
    std::unique_lock lk(m_mutex);
    m_cv.wait_until(lk, t, [&] { return m_stopping.load(); });
    return !m_stopping;
}

void Download::runHls()
{
    CurlHandles h;
    if (!h.multi || !h.easy) {
        finish(BASS_ERROR_MEM);
        return;
    }
    {
        std::lock_guard lk(m_mutex);
        m_multi = h.multi;
        m_easy = h.easy;
    }
    CURL *easy = h.easy;
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_opt.connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, m_opt.agent.c_str());
    if (!m_opt.proxy.empty())
        curl_easy_setopt(easy, CURLOPT_PROXY, m_opt.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);

    int error = BASS_OK;
    try {
        error = hlsLoop();
    } catch (...) {
        error = BASS_ERROR_MEM;
    }
    {
        std::lock_guard lk(m_mutex);
        m_multi = nullptr;
        m_easy = nullptr;
    }
    finish(error);
}

int Download::hlsLoop()
{
    std::string url = m_opt.url, body = m_opt.hlsPlaylist, finalUrl;
    HlsPlaylist pl = parseHlsPlaylist(body, url);
    long bandwidth = 0;
    if (pl.kind == HlsPlaylist::Kind::Master) {
        const std::string pick = pickHlsRendition(pl);
        if (pick.empty())
            return BASS_ERROR_FILEFORM;
        for (const auto &v : pl.variants)
            if (v.url == pick)
                bandwidth = v.bandwidth;
        if (int e = fetch(pick, kMaxHlsPlaylistBytes, body, finalUrl); e != BASS_OK)
            return e;
        url = finalUrl;
        pl = parseHlsPlaylist(body, url);
    }
    if (!pl.playable())
        return BASS_ERROR_FILEFORM;

    std::vector<std::uint8_t> es;
    std::optional<std::string> tsTitle;
    auto makeDemux = [&] {
        return TsDemux([&](std::span<const std::uint8_t> a) { es.insert(es.end(), a.begin(), a.end()); },
                       [&](std::span<const std::uint8_t> tag) {
                           if (auto t = id3Title(tag))
                               tsTitle = std::move(t);
                       });
    };
    TsDemux demux = makeDemux();
    SegmentFormat format = SegmentFormat::Unknown;
    int unknownRun = 0, failedRun = 0;

    // One segment's audio into the ring; an error ends the stream.
    auto play = [&](std::string &data) -> int {
        std::span<const std::uint8_t> d(reinterpret_cast<const std::uint8_t *>(data.data()), data.size());
        SegmentFormat f = sniffSegment(d);
        std::optional<std::string> title;
        es.clear();
        if (f == SegmentFormat::Ts) {
            tsTitle.reset();
            demux.feed(d);
            demux.flush();
            title = std::move(tsTitle);
            f = demux.audioType() == 0x0F                                ? SegmentFormat::Adts
                : demux.audioType() == 0x03 || demux.audioType() == 0x04 ? SegmentFormat::Mpeg
                                                                         : SegmentFormat::Unknown;
        } else if (f == SegmentFormat::Adts || f == SegmentFormat::Mpeg) {
            // Packed audio: the ID3 tag in front carries the timestamp and
            // the title.
            while (std::size_t tag = id3TagSize(d)) {
                if (auto t = id3Title(d.first(tag)))
                    title = std::move(t);
                d = d.subspan(tag);
            }
            es.assign(d.begin(), d.end());
        }
        if (f == SegmentFormat::Mp4)
            return BASS_ERROR_FILEFORM;
        if (f == SegmentFormat::Unknown) {
            // One bad or empty segment (a server caught writing it) is
            // skipped; a run of them is no audio this player plays.
            return ++unknownRun >= kMaxUnknownSegments ? BASS_ERROR_FILEFORM : BASS_OK;
        }
        unknownRun = 0;
        if (format == SegmentFormat::Unknown) {
            format = f;
            const std::string ct = f == SegmentFormat::Adts ? "audio/aac" : "audio/mpeg";
            int kbps = bandwidth > 0 ? static_cast<int>(std::clamp<long>(bandwidth / 1000, 8, 2000)) : assumedKbps(ct);
            startBody(ct, kbps);
        } else if (f != format) {
            return BASS_ERROR_FILEFORM; // the decoder cannot change codec
        }
        if (title)
            sendTitle(*title);
        return putAudio(es) ? BASS_OK : BASS_ERROR_UNKNOWN;
    };

    std::optional<std::uint64_t> next;
    auto lastNew = Clock::now();
    const auto timeouts = std::chrono::milliseconds(m_opt.connectTimeoutMs + m_opt.readTimeoutMs);
    for (;;) {
        const auto loaded = Clock::now();
        const auto target = std::chrono::milliseconds(static_cast<long>(pl.targetDuration * 1000));
        bool fresh = false;
        if (!pl.segments.empty()) {
            const std::uint64_t first = pl.segments.front().sequence, last = pl.segments.back().sequence;
            if (!next || *next > last + 1)
                next = pl.segments[hlsStartIndex(pl)].sequence; // start, or the encoder restarted
            else if (*next < first)
                // Fell behind the window, and what lay between is gone: on
                // from near its live end, as at the start, not from its
                // oldest segment, which may be far behind and about to go.
                next = pl.segments[hlsStartIndex(pl)].sequence;
            for (const auto &seg : pl.segments) {
                if (seg.sequence < *next)
                    continue;
                fresh = true;
                next = seg.sequence + 1;
                if (seg.discontinuity)
                    demux = makeDemux();
                // A segment that takes longer to arrive than the stall limit
                // allows between new ones cannot be played live either.
                const double seconds = std::min(std::max(pl.targetDuration, seg.duration), kMaxHlsTargetDuration);
                const auto within = timeouts + 2 * std::chrono::milliseconds(static_cast<long>(seconds * 1000));
                std::string data;
                int e = fetch(seg.url, kMaxHlsSegmentBytes, data, finalUrl, Clock::now() + within);
                if (m_stopping)
                    return BASS_ERROR_UNKNOWN;
                if (e == BASS_ERROR_TIMEOUT || e == BASS_ERROR_FILEFORM)
                    return e; // silent, too slow, or larger than any segment
                if (e != BASS_OK) {
                    // Gone already: the next one, unless the others are gone too.
                    if (++failedRun >= kMaxFailedSegments)
                        return e;
                    continue;
                }
                failedRun = 0;
                if (int r = play(data); r != BASS_OK)
                    return r;
                lastNew = Clock::now();
            }
        }
        if (pl.endList)
            return BASS_OK;
        // A playlist that stops advancing ends the stream like a server
        // that falls silent.
        const auto stall = std::chrono::milliseconds(m_opt.readTimeoutMs) + 2 * target;
        if (Clock::now() - lastNew > stall)
            return BASS_ERROR_TIMEOUT;
        if (!sleepUntil(loaded + std::max<std::chrono::milliseconds>(fresh ? target : target / 2, kMinReloadInterval)))
            return BASS_ERROR_UNKNOWN;
        int e = fetch(url, kMaxHlsPlaylistBytes, body, finalUrl, Clock::now() + timeouts + 2 * target);
        if (m_stopping)
            return BASS_ERROR_UNKNOWN;
        if (e == BASS_OK) {
            HlsPlaylist reloaded = parseHlsPlaylist(body, finalUrl);
            if (!reloaded.playable())
                return BASS_ERROR_FILEFORM;
            pl = std::move(reloaded);
        } else if (e == BASS_ERROR_FILEFORM) {
            return e; // too large
        }
        // Other failures: tried again at the next reload, until the stall
        // limit above ends the stream.
    }
}

} // namespace engine
