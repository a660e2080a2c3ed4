// A server that answers the client's first statement with a request for a
// local file, as a hostile or taken-over database server may: the program's
// connection must not send the file. The same exchange with the client's
// local-file support switched on shows that the server here really asks.
#include "store/Database.h"

#include "Sockets.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>
#include <mysql.h>


#include <atomic>
#include <string>
#include <thread>

namespace {

class HostileServer {
public:
    explicit HostileServer(std::string requestedFile) : m_file(std::move(requestedFile))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 1) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::runtime_error("test server: cannot listen");
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HostileServer()
    {
        testsock::stopListening(m_listen);
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen != testsock::Invalid)
            testsock::close(m_listen);
    }
    unsigned port() const { return m_port; }
    // Everything the client sent after the file request, once the exchange ended.
    std::string reply()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_reply;
    }
    bool asked() const { return m_asked; }

private:
    static void put3(std::string &s, size_t v)
    {
        s += char(v & 0xff);
        s += char((v >> 8) & 0xff);
        s += char((v >> 16) & 0xff);
    }
    bool send(testsock::Socket fd, unsigned char seq, const std::string &payload)
    {
        std::string p;
        put3(p, payload.size());
        p += char(seq);
        p += payload;
        const auto n = ::send(fd, p.data(), int(p.size()), testsock::NoSignal);
        return n >= 0 && size_t(n) == p.size();
    }
    bool readExact(testsock::Socket fd, char *buf, size_t n)
    {
        while (n > 0) {
            const auto r = ::recv(fd, buf, int(n), 0);
            if (r <= 0)
                return false;
            buf += r;
            n -= size_t(r);
        }
        return true;
    }
    bool receive(testsock::Socket fd, unsigned char &seq, std::string &payload)
    {
        unsigned char h[4];
        if (!readExact(fd, reinterpret_cast<char *>(h), 4))
            return false;
        const size_t len = h[0] | (h[1] << 8) | (h[2] << 16);
        seq = h[3];
        payload.assign(len, '\0');
        return len == 0 || readExact(fd, payload.data(), len);
    }
    static std::string ok() { return std::string("\x00\x00\x00\x02\x00\x00\x00", 7); }

    void serve()
    {
        const testsock::Socket fd = ::accept(m_listen, nullptr, nullptr);
        if (fd == testsock::Invalid)
            return;
        testsock::setReceiveTimeout(fd, 10);
        // Greeting: protocol 10, no TLS, mysql_native_password, local files offered.
        std::string g;
        g += '\x0a';
        g += std::string("5.5.5-10.11.0-test") + '\0';
        g += std::string("\x01\x00\x00\x00", 4);
        g += "abcdefgh";
        g += '\0';
        const unsigned caps = 0x1 | 0x4 | 0x8 | 0x80 | 0x200 | 0x2000 | 0x8000 | 0x80000;
        g += char(caps & 0xff);
        g += char((caps >> 8) & 0xff);
        g += '\x08';
        g += std::string("\x02\x00", 2);
        g += char((caps >> 16) & 0xff);
        g += char((caps >> 24) & 0xff);
        g += char(21);
        g += std::string(10, '\0');
        g += std::string("ijklmnopqrst") + '\0';
        g += std::string("mysql_native_password") + '\0';
        unsigned char seq = 0;
        std::string in;
        if (!send(fd, 0, g) || !receive(fd, seq, in) || !send(fd, seq + 1, ok())) {
            testsock::close(fd);
            return;
        }
        // The first statement, whatever it is, gets the file request.
        while (receive(fd, seq, in)) {
            if (in.empty() || in[0] != '\x03') {  // not COM_QUERY: say OK
                if (in.size() && in[0] == '\x01') // COM_QUIT
                    break;
                send(fd, seq + 1, ok());
                continue;
            }
            m_asked = true;
            send(fd, seq + 1, '\xfb' + m_file);
            // The file's content, if sent, ends with an empty packet.
            while (receive(fd, seq, in) && !in.empty())
                m_reply += in;
            send(fd, seq + 1, ok());
            break;
        }
        testsock::close(fd);
    }

    std::string m_file;
    testsock::Socket m_listen = testsock::Invalid;
    unsigned m_port = 0;
    std::thread m_thread;
    std::string m_reply;
    std::atomic<bool> m_asked{false};
};

const char kSecret[] = "secret-line-7d1c\n";

TEST(HostileServer, TheProgramsConnectionSendsNoLocalFile)
{
    QTemporaryFile secret;
    ASSERT_TRUE(secret.open());
    secret.write(kSecret);
    secret.flush();

    // Control: a client with local files allowed hands the file over.
    {
        HostileServer server(secret.fileName().toStdString());
        MYSQL *m = mysql_init(nullptr);
        const unsigned int on = 1;
        mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &on);
        ASSERT_NE(mysql_real_connect(m, "127.0.0.1", "u", "p", nullptr, server.port(), nullptr, 0), nullptr)
            << mysql_error(m);
        mysql_query(m, "SELECT 1");
        mysql_close(m);
        EXPECT_TRUE(server.asked());
        EXPECT_EQ(server.reply(), kSecret);
    }

    // The program's connection: the request is refused, nothing is sent.
    {
        HostileServer server(secret.fileName().toStdString());
        store::Connection c;
        store::DbSettings s;
        s.server = QStringLiteral("127.0.0.1");
        s.port = server.port();
        s.name = QStringLiteral("vavur");
        s.user = QStringLiteral("u");
        s.password = QStringLiteral("p");
        c.setSettings(s);
        bool threw = false;
        try {
            c.open();
            store::Query q(&c);
            q.setSQL(QStringLiteral("SELECT 1"));
            q.open();
        } catch (const store::DbError &) {
            threw = true;
        }
        EXPECT_TRUE(server.asked());
        EXPECT_TRUE(threw);
        EXPECT_EQ(server.reply(), "");
    }
}

} // namespace
