// A real HTTP server on 127.0.0.1 for the engine's tests: every connection
// gets its own thread, which reads the request head and passes it, with the
// socket, to the test's handler. Requests are recorded so tests can assert
// on what the engine sent and on how often it came back. Handlers check
// stopping() so the server's destructor never waits long.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LocalServer {
public:
    struct Conn {
        int fd;
        std::string request;  // request line and headers
        LocalServer *server;
        std::string path() const
        {
            auto sp = request.find(' ');
            auto sp2 = request.find(' ', sp + 1);
            return request.substr(sp + 1, sp2 - sp - 1);
        }
        // false once the peer is gone or the server stops
        bool send(std::string_view data) const
        {
            std::size_t off = 0;
            while (off < data.size()) {
                if (server->stopping())
                    return false;
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                off += static_cast<std::size_t>(n);
            }
            return true;
        }
        // Sleeps, waking early when the server stops; false then.
        bool pause(std::chrono::milliseconds ms) const { return server->sleepFor(ms); }
    };
    using Handler = std::function<void(const Conn &)>;

    explicit LocalServer(Handler h) : handler_(std::move(h))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~LocalServer()
    {
        {
            std::lock_guard lk(m_);
            stop_ = true;
        }
        cv_.notify_all();
        acceptor_.join();
        for (auto &t : workers_)
            t.join();
        ::close(fd_);
    }

    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    bool stopping() const { return stop_.load(); }
    std::vector<std::string> requests() const
    {
        std::lock_guard lk(m_);
        return requests_;
    }
    bool sleepFor(std::chrono::milliseconds ms)
    {
        std::unique_lock lk(m_);
        return !cv_.wait_for(lk, ms, [&] { return stop_.load(); });
    }

private:
    void acceptLoop()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            std::lock_guard lk(m_);
            workers_.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c)
    {
        std::string req;
        char buf[2048];
        while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536 && !stop_) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            req.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lk(m_);
            requests_.push_back(req);
        }
        if (!stop_)
            handler_(Conn{c, req, this});
        ::shutdown(c, SHUT_RDWR);
        ::close(c);
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};
