#include "CannedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i sine=frequency=" +
                            std::to_string(hz) + ":sample_rate=44100 -t " + std::to_string(seconds) +
                            " -ac 2 -c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0 -f mp3 -";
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
    : m_head(std::move(head)), m_audio(mp3Tone(toneHz))
{
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(m_listen, 8) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        throw std::runtime_error("canned server: cannot listen on 127.0.0.1");
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
}

CannedServer::~CannedServer()
{
    m_stop = true;
    m_thread.join();
    for (std::thread &t : m_clients)
        t.join();
    close(m_listen);
}

std::string CannedServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/stream";
}

void CannedServer::run()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            continue;
        ++m_requests;
        m_clients.emplace_back([this, fd] { serve(fd); });
    }
}

void CannedServer::serve(int fd)
{
    // The request head, up to its empty line.
    std::string request;
    char c;
    while (!m_stop && request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        if (recv(fd, &c, 1, 0) != 1)
            break;
        request += c;
    }
    const std::string head = m_head + "\r\n";
    bool ok = send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
    // A 64 KiB burst, then 16000 bytes a second, like Icecast.
    const auto t0 = std::chrono::steady_clock::now();
    size_t sent = 0;
    while (ok && !m_stop && sent < m_audio.size()) {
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
    close(fd);
}

} // namespace radiotest
