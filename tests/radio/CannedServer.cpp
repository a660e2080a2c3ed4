#include "CannedServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

namespace radiotest {

const std::string &mp3Tone(int hz, int seconds)
{
    static std::mutex m;
    static std::map<std::pair<int, int>, std::string> made;
    std::lock_guard lock(m);
    std::string &out = made[{hz, seconds}];
    if (!out.empty())
        return out;
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i sine=frequency="
                            + std::to_string(hz) + ":sample_rate=44100 -t " + std::to_string(seconds)
                            + " -ac 2 -c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0 -f mp3 -";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        throw std::runtime_error("cannot run ffmpeg");
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (pclose(p) != 0 || out.size() < 100000)
        throw std::runtime_error("ffmpeg made no MP3 tone (is it installed? scripts/deps.sh)");
    return out;
}

CannedServer::CannedServer(std::string head, int toneHz)
    : m_head(std::move(head)), m_audio(mp3Tone(toneHz)), m_server([this](const LoopbackServer::Conn &c) { serve(c); })
{}

std::string CannedServer::url() const { return m_server.url("/stream"); }

void CannedServer::serve(const LoopbackServer::Conn &c) const
{
    const auto fd = c.fd;
    const std::string head = m_head + "\r\n";
    bool ok = send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
    // A 64 KiB burst, then 16000 bytes a second, like Icecast.
    const auto t0 = std::chrono::steady_clock::now();
    size_t sent = 0;
    while (ok && !c.server->stopping() && sent < m_audio.size()) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const size_t allowed = std::min(m_audio.size(), size_t(65536 + s * 16000));
        if (allowed > sent) {
            const ssize_t n = send(fd, m_audio.data() + sent, allowed - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                ok = false;
        }
        usleep(10000);
    }
}

} // namespace radiotest
