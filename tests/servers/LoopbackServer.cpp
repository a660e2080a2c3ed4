/*
 * Accepts connections on one thread and gives each a worker that reads the request, records it,
 * runs the handler and then closes the socket, so a handler must not close it. Socket waits are 50
 * ms polls between looks at m_stop, while sleepFor waits on m_cv. The destructor ends both kinds
 * by setting the flag and notifying.
 */
#include "LoopbackServer.h"

#include <stdexcept>

std::string LoopbackServer::Conn::path() const
{
    auto sp = request.find(' ');
    auto sp2 = request.find(' ', sp + 1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from 4: "/a".
    return request.substr(sp + 1, sp2 - sp - 1);
}

bool LoopbackServer::Conn::send(std::string_view data) const
{
    std::size_t off = 0;
    while (off < data.size()) {
        if (server->stopping())
            return false;
        testsock::PollFd p{fd, POLLOUT, 0};
        if (testsock::poll(&p, 1, 50) <= 0)
            continue;
        const auto n = ::send(fd, data.data() + off, int(data.size() - off), testsock::NoSignal);
        if (n <= 0)
            return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

LoopbackServer::LoopbackServer(Handler h) : m_handler(std::move(h))
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    if (m_fd != testsock::Invalid)
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&one), sizeof one);
    // sin_port stays 0, so the system picks the port and getsockname writes it back into a.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_fd == testsock::Invalid || ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
        || ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (m_fd != testsock::Invalid)
            testsock::close(m_fd);
        throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer()
{
    {
        // Setting the flag under the mutex keeps sleepFor from testing it, missing the notify and
        // sleeping its full time.
        std::lock_guard lk(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    // The acceptor goes first: only it adds to m_workers, so the loop below needs no lock. Holding
    // one would deadlock with a worker recording its request.
    m_acceptor.join();
    for (auto &t : m_workers)
        t.join();
    testsock::close(m_fd);
}

std::vector<std::string> LoopbackServer::requests() const
{
    std::lock_guard lk(m_mutex);
    return m_requests;
}

bool LoopbackServer::sleepFor(std::chrono::milliseconds ms)
{
    std::unique_lock lk(m_mutex);
    return !m_cv.wait_for(lk, ms, [&] { return m_stop.load(); });
}

void LoopbackServer::acceptLoop()
{
    while (!m_stop) {
        testsock::PollFd p{m_fd, POLLIN, 0};
        if (testsock::poll(&p, 1, 50) <= 0)
            continue;
        const testsock::Socket c = ::accept(m_fd, nullptr, nullptr);
        if (c == testsock::Invalid)
            continue;
        ++m_connections;
        std::lock_guard lk(m_mutex);
        m_workers.emplace_back([this, c] { serve(c); });
    }
}

void LoopbackServer::serve(testsock::Socket c)
{
    std::string req;
    char buf[2048];
    // A peer that closes early or a stop leaves a partial request, which is still recorded.
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536 && !m_stop) {
        testsock::PollFd p{c, POLLIN, 0};
        if (testsock::poll(&p, 1, 50) <= 0)
            continue;
        const auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        req.append(buf, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lk(m_mutex);
        m_requests.push_back(req);
    }
    if (!m_stop)
        m_handler(Conn{c, req, this});
    ::shutdown(c, testsock::ShutBoth);
    testsock::close(c);
}
