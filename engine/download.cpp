/*
 * download.cpp - one HTTP(S) GET on its own thread through libcurl's multi
 * interface, so that the thread can wait on the socket, on a wakeup (stop,
 * space in the buffer) and on its time-outs at once, and never spins.
 *
 * The ring is larger than END (what the player pre-buffers against): it
 * also takes a server's opening burst, so the socket does not back up and
 * metadata is parsed as it arrives. BUFFER reports at most END.
 *
 * Back-pressure: when the ring is full the write callback pauses the
 * transfer; the reader wakes the thread once an eighth of the ring is free,
 * and only the download thread itself resumes it (libcurl's rule). The
 * resume mark stays above 76 %: a player waiting for more than 75 % must
 * never find a paused download just below its mark.
 */
#include "engine/engine.h"
#include "engine/playlist.h"

#include <curl/curl.h>

#include <algorithm>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// Room above END for one write of libcurl (at most CURL_MAX_WRITE_SIZE)
// that arrives while the fill is just under END.
constexpr std::size_t kSlack = 64 * 1024;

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

}  // namespace

Download::Download(Options options) : opt_(std::move(options)) {}

Download::~Download()
{
    stop();
    if (thread_.joinable()) {
        if (onThread())
            thread_.detach();
        else
            thread_.join();
    }
}

void Download::start(std::shared_ptr<void> keepAlive)
{
    thread_ = std::thread([this, keep = std::move(keepAlive)] { run(); });
}

void Download::join()
{
    if (thread_.joinable() && !onThread())
        thread_.join();
}

void Download::stop()
{
    stopping_ = true;
    {
        std::lock_guard lk(mutex_);
        cv_.notify_all();
    }
    // The multi handle lives as long as the thread; wakeup is thread-safe.
    std::lock_guard lk(mutex_);
    if (multi_)
        curl_multi_wakeup(static_cast<CURLM *>(multi_));
}

void Download::finish(int error)
{
    std::lock_guard lk(mutex_);
    if (!finished_) {
        finalError_ = error;
        finished_ = true;
    }
    cv_.notify_all();
}

std::size_t Download::headerCb(char *p, std::size_t size, std::size_t n, void *self)
{
    auto *d = static_cast<Download *>(self);
    std::size_t len = size * n;
    if (d->stopping_)
        return 0;
    // Trailers of a chunked body come here too; the head is fixed by then.
    // (bodyStarted_ is written by this thread only.)
    if (d->bodyStarted_)
        return len;
    // A status line after a finished head starts the next response of a
    // redirect chain.
    if (d->head_.state() == ResponseHead::State::Complete)
        d->head_.reset();
    if (d->head_.state() == ResponseHead::State::Failed)
        return 0;
    d->head_.feed(std::span<const char>(p, len));
    if (d->head_.state() == ResponseHead::State::Failed)
        return 0;
    return len;
}

std::size_t Download::writeCb(char *p, std::size_t size, std::size_t n, void *self)
{
    auto *d = static_cast<Download *>(self);
    std::size_t len = size * n;
    if (d->stopping_)
        return 0;
    std::vector<std::string> metas;
    {
        std::unique_lock lk(d->mutex_);
        if (!d->bodyStarted_) {
            if (d->head_.state() != ResponseHead::State::Complete)
                return 0;
            std::string ct = d->head_.contentType();
            std::size_t endBytes;
            if (detectPlaylist(ct, {}) != PlaylistKind::None)
                endBytes = kMaxPlaylistBytes;
            else {
                int kbps = d->head_.bitRateKbps();
                endBytes = downloadBufferBytes(kbps > 0 ? kbps : assumedKbps(ct), d->opt_.bufferMs);
            }
            // The ring holds more than END: a server's opening burst (often
            // several seconds of audio) then lands in memory at once instead
            // of backing up in the socket, where every later metadata block
            // would wait behind it before its sync could fire.
            std::size_t storeBytes = endBytes;
            if (detectPlaylist(ct, {}) == PlaylistKind::None) {
                int kbps = d->head_.bitRateKbps();
                storeBytes = std::max(endBytes, storeBufferBytes(kbps > 0 ? kbps : assumedKbps(ct)));
            }
            d->ring_.allocate(storeBytes + kSlack);
            d->logicalCap_ = storeBytes;
            d->end_ = endBytes;
            d->demux_.emplace(d->head_.metaInt());
            d->bodyStarted_ = true;
            d->cv_.notify_all();
        }
        if (d->ring_.size() >= d->logicalCap_ || d->ring_.free() < len) {
            d->pausedForSpace_ = true;
            d->cv_.notify_all();
            return CURL_WRITEFUNC_PAUSE;
        }
        d->demux_->feed(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(p), len),
            [&](std::span<const std::uint8_t> a) { d->ring_.write(a.data(), a.size()); },
            [&](std::string_view m) { metas.emplace_back(m); });
        d->downloaded_ += len;
        d->cv_.notify_all();
    }
    d->lastData_ = Clock::now();
    if (d->onMeta)
        for (const auto &m : metas) {
            if (d->stopping_)
                break;
            d->onMeta(m);
        }
    return len;
}

void Download::run()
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
        std::lock_guard lk(mutex_);
        multi_ = multi;
        easy_ = easy;
    }
    curl_slist *headers = curl_slist_append(nullptr, "Icy-MetaData: 1");
    // Shoutcast answers "ICY 200 OK"; libcurl reads it as an HTTP/1.0 status.
    curl_slist *aliases = curl_slist_append(nullptr, "ICY 200 OK");
    aliases = curl_slist_append(aliases, "ICY 200");

    curl_easy_setopt(easy, CURLOPT_URL, opt_.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, aliases);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt_.connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, opt_.agent.c_str());
    if (!opt_.proxy.empty())
        curl_easy_setopt(easy, CURLOPT_PROXY, opt_.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 16384L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Download::headerCb);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Download::writeCb);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_multi_add_handle(multi, easy);

    const auto started = Clock::now();
    lastData_ = started;
    int error = BASS_OK;
    bool done = false;
    while (!done) {
        if (stopping_) {
            error = BASS_ERROR_UNKNOWN;
            break;
        }
        if (pausedForSpace_) {
            bool room;
            {
                std::lock_guard lk(mutex_);
                room = hasRoom();
            }
            if (room) {
                pausedForSpace_ = false;
                lastData_ = Clock::now();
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
                    if (head_.state() == ResponseHead::State::Failed)
                        error = BASS_ERROR_PROTOCOL;
                }
                done = true;
            }
        }
        if (done)
            break;
        const auto now = Clock::now();
        bool body;
        {
            std::lock_guard lk(mutex_);
            body = bodyStarted_;
        }
        if (!body && now - started > std::chrono::milliseconds(opt_.connectTimeoutMs)) {
            error = BASS_ERROR_TIMEOUT;
            break;
        }
        if (body && !pausedForSpace_ && now - lastData_ > std::chrono::milliseconds(opt_.readTimeoutMs)) {
            error = BASS_ERROR_TIMEOUT;
            break;
        }
        long wait = 0;
        curl_multi_timeout(multi, &wait);
        if (wait < 0 || wait > 250)
            wait = 250;
        if (pausedForSpace_)
            wait = 1000;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
    if (error == BASS_OK) {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        std::lock_guard lk(mutex_);
        if (!bodyStarted_ && (code < 200 || code > 299))
            error = BASS_ERROR_FILEOPEN;
    }
    {
        std::lock_guard lk(mutex_);
        multi_ = nullptr;
        easy_ = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    curl_slist_free_all(aliases);
    finish(error);
}

bool Download::waitHead(int &error)
{
    std::unique_lock lk(mutex_);
    cv_.wait(lk, [&] { return bodyStarted_ || finished_ || stopping_; });
    if (!bodyStarted_) {
        error = finalError_ != BASS_OK ? finalError_.load() : BASS_ERROR_FILEOPEN;
        return false;
    }
    int status = head_.status();
    if (status < 200 || status > 299) {
        error = BASS_ERROR_FILEOPEN;
        return false;
    }
    return true;
}

std::string Download::peek(std::size_t n)
{
    std::unique_lock lk(mutex_);
    cv_.wait(lk, [&] { return ring_.size() >= n || ring_.size() >= logicalCap_ || finished_ || stopping_; });
    std::string out(std::min(n, ring_.size()), '\0');
    ring_.peek(reinterpret_cast<std::uint8_t *>(out.data()), out.size());
    return out;
}

std::size_t Download::read(std::uint8_t *p, std::size_t n, Clock::time_point deadline)
{
    std::size_t got;
    bool wake;
    {
        std::unique_lock lk(mutex_);
        auto ready = [&] { return ring_.size() > 0 || finished_ || stopping_; };
        if (deadline == Clock::time_point::max())
            cv_.wait(lk, ready);
        else if (!cv_.wait_until(lk, deadline, ready))
            return 0;
        if (stopping_)
            return 0;
        got = ring_.read(p, n);
        wake = pausedForSpace_ && hasRoom() && multi_;
        if (wake)
            curl_multi_wakeup(static_cast<CURLM *>(multi_));
    }
    consumed_ += got;
    return got;
}

void Download::waitBuffered(std::size_t n)
{
    std::unique_lock lk(mutex_);
    // A paused transfer takes nothing more in until someone reads.
    cv_.wait(lk, [&] { return ring_.size() >= n || pausedForSpace_ || finished_ || stopping_; });
}

std::uint64_t Download::buffered() const
{
    std::lock_guard lk(mutex_);
    return std::min<std::uint64_t>(ring_.size(), end_.load());
}

std::size_t downloadBufferBytes(int kbps, DWORD bufferMs)
{
    std::uint64_t ms = std::min<DWORD>(std::max<DWORD>(bufferMs, 500), kEndMs);
    std::uint64_t bytes = static_cast<std::uint64_t>(kbps) * 1000 / 8 * ms / 1000;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes, 8 * 1024, 512 * 1024));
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

}  // namespace engine
