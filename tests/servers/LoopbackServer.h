// A real HTTP server on 127.0.0.1 for the tests: every connection gets its
// own thread, which reads the request head and passes it, with the socket,
// to the test's handler. Requests are recorded so tests can assert on what
// the client sent and on how often it came back. Handlers check stopping()
// (or use Conn::send and Conn::pause, which do) so the destructor never
// waits long. The test thread sets the server up and tears it down; the
// handler runs on the connection's thread.
#pragma once

#include "Sockets.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class LoopbackServer {
public:
    struct Conn {
        testsock::Socket fd;
        std::string request; // request line and headers
        LoopbackServer *server;
        std::string path() const;
        // false once the peer is gone or the server stops
        bool send(std::string_view data) const;
        // Sleeps, waking early when the server stops; false then.
        bool pause(std::chrono::milliseconds ms) const { return server->sleepFor(ms); }
    };
    using Handler = std::function<void(const Conn &)>;

    // Listens on a free port; throws std::runtime_error when it cannot.
    explicit LoopbackServer(Handler h);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    int port() const { return m_port; }
    bool stopping() const { return m_stop.load(); }
    // Request heads in the order they were read.
    std::vector<std::string> requests() const;
    // Connections accepted so far, counted before their request is read.
    int connections() const { return m_connections.load(); }
    bool sleepFor(std::chrono::milliseconds ms);

private:
    void acceptLoop();
    void serve(testsock::Socket c);

    Handler m_handler;
    testsock::Socket m_fd = testsock::Invalid;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex; // guards m_requests, m_workers; m_stop's wakeup
    std::condition_variable m_cv;
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

// The ICY metadata block a Shoutcast-style server sends for `text`: a length
// byte counting 16-byte units, then the text padded with NULs.
inline std::string icyMetaBlock(const std::string &text)
{
    std::size_t len = (text.size() + 15) / 16;
    std::string b(1, static_cast<char>(len));
    b += text;
    b.append(len * 16 - text.size(), '\0');
    return b;
}

