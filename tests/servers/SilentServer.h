// A TCP server on 127.0.0.1 that accepts every connection and never writes,
// as a database server that hangs before its greeting (or a middlebox in
// front of one) does. Each accepted connection is held open for `hold`, then
// closed, so that a client without a time-out of its own still comes back
// (late) and a test that catches nothing does not hang for ever.
// Thread: the test's thread sets it up and tears it down; one thread of its
// own accepts and holds the connections.
#pragma once

#include "Sockets.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

class SilentServer {
public:
    explicit SilentServer(std::chrono::milliseconds hold) : m_hold(hold)
    {
        m_listen = testsock::tcpSocket();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen == testsock::Invalid || ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
            || ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::runtime_error("silent server: cannot listen");
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~SilentServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        testsock::close(m_listen);
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    unsigned port() const { return m_port; }
    // Connections accepted so far.
    int connections() const { return m_connections.load(); }

private:
    using Clock = std::chrono::steady_clock;

    void serve()
    {
        std::vector<std::pair<testsock::Socket, Clock::time_point>> held;
        while (!m_stop) {
            testsock::PollFd p{m_listen, POLLIN, 0};
            if (testsock::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
                const testsock::Socket c = testsock::acceptClient(m_listen);
                if (c != testsock::Invalid) {
                    held.emplace_back(c, Clock::now() + m_hold);
                    ++m_connections;
                }
            }
            // Whatever the client sends is left unread: nothing is answered.
            for (auto it = held.begin(); it != held.end();) {
                if (Clock::now() >= it->second) {
                    testsock::close(it->first);
                    it = held.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto &h : held)
            testsock::close(h.first);
    }

    std::chrono::milliseconds m_hold;
    testsock::Socket m_listen = testsock::Invalid;
    unsigned m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};
