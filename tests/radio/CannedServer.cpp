/*
 * Plays a fixed HTTP-style stream to test clients: a response head given by the test, then an MP3
 * sine tone sent at the pace of live radio. Tones are made once per pitch and length and kept for
 * the whole process, so servers share them. Each connection handed over by the loopback server
 * runs through serve, which ends when the tone is used up, sending fails or the server is
 * stopping.
 */
#include "CannedServer.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace radiotest {

const std::string &mp3Tone(int hz, int seconds)
{
    static std::mutex m;
    static std::map<std::pair<int, int>, std::string> made;
    // Held while the tone is made, so a second caller waits for it instead of making it again. The
    // returned reference outlives the lock because map entries don't move and none is erased.
    std::lock_guard lock(m);
    std::string &out = made[{hz, seconds}];
    if (!out.empty())
        return out;
#ifdef _WIN32
    // Wine runs no Linux ffmpeg for us: the build made the tone beforehand,
    // with the same command (tests/windows/CMakeLists.txt).
    const std::string file =
        std::string(RADIO_TEST_TONES) + "/canned" + std::to_string(hz) + "_" + std::to_string(seconds) + ".mp3";
    std::ifstream in(file, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.size() < 100000)
        throw std::runtime_error("no MP3 tone at " + file);
    return out;
#else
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
    // At 128 kbit/s a second takes 16000 bytes, so 100000 bytes means a tone must last more than
    // about 6.25 s to pass.
    if (pclose(p) != 0 || out.size() < 100000)
        throw std::runtime_error("ffmpeg made no MP3 tone (is it installed? scripts/deps.sh)");
    return out;
#endif
}

CannedServer::CannedServer(std::string head, int toneHz)
    : m_head(std::move(head)), m_audio(mp3Tone(toneHz)), m_server([this](const LoopbackServer::Conn &c) { serve(c); })
{}

std::string CannedServer::url() const { return m_server.url("/stream"); }

void CannedServer::serve(const LoopbackServer::Conn &c) const
{
    const auto fd = c.fd;
    // Adds only the blank line that ends the head; m_head must bring the line end of its own last
    // line.
    const std::string head = m_head + "\r\n";
    bool ok = ::send(fd, head.data(), int(head.size()), testsock::NoSignal) == int(head.size());
#ifdef _WIN32
    // Winsock has no per-call MSG_DONTWAIT: the socket itself stops blocking.
    u_long nonBlocking = 1;
    ok = ok && ioctlsocket(fd, FIONBIO, &nonBlocking) == 0;
#endif
    // A 64 KiB burst, then 16000 bytes a second, like Icecast.
    const auto t0 = std::chrono::steady_clock::now();
    size_t sent = 0;
    while (ok && !c.server->stopping() && sent < m_audio.size()) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // After 2 s this is 65536 + 32000 = 97536 bytes in total, capped at the tone's size.
        const size_t allowed = std::min(m_audio.size(), size_t(65536 + s * 16000));
        if (allowed > sent) {
#ifdef _WIN32
            const int n = ::send(fd, m_audio.data() + sent, int(allowed - sent), 0);
            const bool wouldBlock = n < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
#else
            // Must not block: a client that stops reading would otherwise keep the loop from
            // seeing stopping().
            const ssize_t n = send(fd, m_audio.data() + sent, allowed - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            const bool wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
#endif
            // A partial send advances by what went out; a full socket buffer leaves sent as it is,
            // and the same bytes are tried again next round.
            if (n > 0)
                sent += size_t(n);
            else if (n < 0 && !wouldBlock)
                ok = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace radiotest
