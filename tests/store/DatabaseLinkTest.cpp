// What travels on the link to the database server: how the password is
// proven, TLS to the real test server, and a server that falls silent.
// A small server here speaks the start of the MySQL protocol where a real
// server cannot be made to misbehave; a plain client with the library's
// defaults against the same server shows that the server really asks.
#include "SilentServer.h"
#include "TestDb.h"
#include "store/Database.h"

#include "Sockets.h"

#include <gtest/gtest.h>

#include <errmsg.h>
#include <mysql.h>


#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Wine's crypt32 builds no certificate chain engine around a CA of the
// caller's own (CertCreateCertificateChainEngine fails), which Windows does.
bool underWine()
{
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

using Clock = std::chrono::steady_clock;

class FakeServer {
public:
    enum class Mode {
        ClearPasswordGreeting, // the greeting names the clear-text method
        SwitchToClearPassword, // the answer to the login asks for the clear-text method
        NoTls,                 // a greeting without TLS
        SilentAfterLogin,      // statements are never answered
    };

    explicit FakeServer(Mode mode) : m_mode(mode)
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
    ~FakeServer()
    {
        m_stop = true;
        testsock::stopListening(m_listen);
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen != testsock::Invalid)
            testsock::close(m_listen);
    }
    unsigned port() const { return m_port; }
    // Every byte the client sent, once the exchange has ended.
    std::string received()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }

private:
    static std::string greeting(bool tls, const char *method)
    {
        std::string g;
        g += '\x0a';
        g += std::string("5.5.5-10.11.0-test") + '\0';
        g += std::string("\x01\x00\x00\x00", 4);
        g += "abcdefgh";
        g += '\0';
        // LONG_PASSWORD, CONNECT_WITH_DB, PROTOCOL_41, TRANSACTIONS,
        // SECURE_CONNECTION, PLUGIN_AUTH, and SSL when offered.
        const unsigned caps = 0x1 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x80000 | (tls ? 0x800 : 0);
        g += char(caps & 0xff);
        g += char((caps >> 8) & 0xff);
        g += '\x1e'; // latin5
        g += std::string("\x02\x00", 2);
        g += char((caps >> 16) & 0xff);
        g += char((caps >> 24) & 0xff);
        g += char(21);
        g += std::string(10, '\0');
        g += std::string("ijklmnopqrst") + '\0';
        g += std::string(method) + '\0';
        return g;
    }
    static std::string ok() { return std::string("\x00\x00\x00\x02\x00\x00\x00", 7); }

    bool send(unsigned char seq, const std::string &payload)
    {
        std::string p;
        p += char(payload.size() & 0xff);
        p += char((payload.size() >> 8) & 0xff);
        p += char((payload.size() >> 16) & 0xff);
        p += char(seq);
        p += payload;
        const auto n = ::send(m_fd, p.data(), int(p.size()), testsock::NoSignal);
        return n >= 0 && size_t(n) == p.size();
    }
    bool readExact(char *buf, size_t n)
    {
        while (n > 0) {
            testsock::PollFd p{m_fd, POLLIN, 0};
            const int r = testsock::poll(&p, 1, 100);
            if (m_stop || r < 0)
                return false;
            if (r == 0)
                continue;
            const auto got = ::recv(m_fd, buf, int(n), 0);
            if (got <= 0)
                return false;
            m_received.append(buf, size_t(got));
            buf += got;
            n -= size_t(got);
        }
        return true;
    }
    bool receive(unsigned char &seq, std::string &payload)
    {
        unsigned char h[4];
        if (!readExact(reinterpret_cast<char *>(h), 4))
            return false;
        const size_t len = h[0] | (h[1] << 8) | (h[2] << 16);
        seq = h[3];
        payload.assign(len, '\0');
        return len == 0 || readExact(payload.data(), len);
    }

    void serve()
    {
        m_fd = ::accept(m_listen, nullptr, nullptr);
        if (m_fd == testsock::Invalid)
            return;
        // The server hangs up when the exchange ends, so that a client that
        // waits for more fails late rather than never.
        exchange();
        testsock::close(m_fd);
    }

    void exchange()
    {
        unsigned char seq = 0;
        std::string in;
        const bool clearFirst = m_mode == Mode::ClearPasswordGreeting;
        if (!send(0, greeting(false, clearFirst ? "mysql_clear_password" : "mysql_native_password"))
            || !receive(seq, in))
            return;
        if (m_mode == Mode::SwitchToClearPassword) {
            if (!send(seq + 1, std::string("\xfe") + "mysql_clear_password" + '\0') || !receive(seq, in))
                return;
        }
        if (!send(seq + 1, ok()))
            return;
        // The password was sent or not by now.
        if (m_mode == Mode::ClearPasswordGreeting || m_mode == Mode::SwitchToClearPassword)
            return;
        // Statements: answered with OK, or, when silent, never.
        while (receive(seq, in)) {
            if (!in.empty() && in[0] == '\x01') // COM_QUIT
                return;
            const bool statement = !in.empty() && in[0] == '\x16'; // COM_STMT_PREPARE
            if (m_mode == Mode::SilentAfterLogin && statement) {
                // Silent for longer than any bound the test allows, then gone.
                const auto end = Clock::now() + std::chrono::seconds(20);
                while (!m_stop && Clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return;
            }
            if (!send(seq + 1, ok()))
                return;
        }
    }

    Mode m_mode;
    testsock::Socket m_listen = testsock::Invalid;
    testsock::Socket m_fd = testsock::Invalid;
    unsigned m_port = 0;
    std::thread m_thread;
    std::string m_received;
    std::atomic<bool> m_stop{false};
};

const char kPassword[] = "Gizli-Parola-93kq";

store::DbSettings fakeSettings(const FakeServer &server)
{
    store::DbSettings s;
    s.server = QStringLiteral("127.0.0.1");
    s.port = server.port();
    s.name = QStringLiteral("vavur");
    s.user = QStringLiteral("dinleyici");
    s.password = QString::fromLatin1(kPassword);
    return s;
}

// Connects and runs the keep-alive statement; the failure, if any.
std::optional<store::DbError> connectAndPing(const store::DbSettings &s)
{
    store::Connection c;
    c.setSettings(s);
    try {
        c.open();
        store::ping(c);
    } catch (const store::DbError &e) {
        return e;
    }
    return std::nullopt;
}

struct AuthCase {
    const char *name;
    FakeServer::Mode mode;
    bool tls;
};

const AuthCase kAuthCases[] = {
    {"ClearPasswordInTheGreeting", FakeServer::Mode::ClearPasswordGreeting, false},
    {"SwitchToClearPassword", FakeServer::Mode::SwitchToClearPassword, false},
    // With TLS required the server here, which offers none, is refused first.
    {"SwitchToClearPasswordWithTlsRequired", FakeServer::Mode::SwitchToClearPassword, true},
};

class PasswordNeverInClear : public testing::TestWithParam<AuthCase> {};

TEST_P(PasswordNeverInClear, TheServerAsksButGetsNoPassword)
{
    const AuthCase &c = GetParam();
    // Control: a client with the library's defaults hands the password over.
    {
        FakeServer server(c.mode);
        MYSQL *m = mysql_init(nullptr);
#ifdef VAVUR_TEST_MYSQL_PLUGIN_DIR
        // On Windows the clear-text method is a plug-in of Connector/C's own
        // folder, which the program never ships; the control finds it there.
        mysql_options(m, MYSQL_PLUGIN_DIR, VAVUR_TEST_MYSQL_PLUGIN_DIR);
#endif
        mysql_real_connect(m, "127.0.0.1", "dinleyici", kPassword, nullptr, server.port(), nullptr, 0);
        mysql_close(m);
        EXPECT_NE(server.received().find(kPassword), std::string::npos);
    }
    FakeServer server(c.mode);
    store::DbSettings s = fakeSettings(server);
    s.tlsRequired = c.tls;
    const std::optional<store::DbError> failure = connectAndPing(s);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(QString::fromUtf8(failure->what()).indexOf(QString::fromLatin1(kPassword)), -1);
    EXPECT_EQ(server.received().find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(DbLink, PasswordNeverInClear, testing::ValuesIn(kAuthCases),
                         [](const testing::TestParamInfo<AuthCase> &i) { return std::string(i.param.name); });

TEST(DbLink, ASilentServerFailsTheStatementAndMarksTheLinkLost)
{
    EXPECT_LE(store::DbSettings{}.ioTimeoutSeconds, 30u);
    EXPECT_GT(store::DbSettings{}.ioTimeoutSeconds, 0u);

    FakeServer server(FakeServer::Mode::SilentAfterLogin);
    store::DbSettings s = fakeSettings(server);
    s.ioTimeoutSeconds = 1;
    store::Connection c;
    c.setSettings(s);
    ASSERT_NO_THROW(c.open());
    ASSERT_TRUE(c.connected());
    const auto start = Clock::now();
    try {
        store::ping(c);
        ADD_FAILURE() << "the silent server answered";
    } catch (const store::DbError &e) {
        EXPECT_GT(std::strlen(e.what()), 0u);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // The server stays silent for 20 s; a bounded wait ends long before.
    EXPECT_LT(waited.count(), 10000) << "waited " << waited.count() << " ms";
    std::printf("silent server: the statement failed after %lld ms\n", static_cast<long long>(waited.count()));
    // Lost like a dropped connection: the keep-alive check opens a new one.
    EXPECT_FALSE(c.connected());
}

// The connect time-out is the caller's: the start-up's is 500 s, as the
// client library holds it for the handle, and a caller's own replaces it.
TEST(DbLink, TheConnectTimeOutIsTheStartUpsOrTheCallers)
{
    EXPECT_EQ(store::Connection::StartUpConnectTimeoutSeconds, 500u);
    store::Connection c;
    c.setSettings(vavurtest::appDbSettings());
    EXPECT_EQ(c.connectTimeoutSeconds(), 0u);
    ASSERT_NO_THROW(c.open());
    EXPECT_EQ(c.connectTimeoutSeconds(), 500u);
    ASSERT_NO_THROW(c.open(4));
    EXPECT_EQ(c.connectTimeoutSeconds(), 4u);
    ASSERT_NO_THROW(store::ping(c));
    c.close();
    EXPECT_EQ(c.connectTimeoutSeconds(), 0u);
}

// A server that accepts and never greets holds the connect for the connect
// time-out and no longer; the failure is the client library's own.
TEST(DbLink, ASilentGreetingFailsTheConnectAfterItsTimeOut)
{
    SilentServer server(std::chrono::seconds(60));
    store::DbSettings s = vavurtest::appDbSettings();
    s.server = QStringLiteral("127.0.0.1");
    s.port = server.port();
    store::Connection c;
    c.setSettings(s);
    const auto start = Clock::now();
    try {
        c.open(1);
        ADD_FAILURE() << "the silent server let the connection in";
    } catch (const store::DbError &e) {
        EXPECT_GT(std::strlen(e.what()), 0u);
        std::printf("silent greeting: %u %s\n", e.code(), e.what());
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // The server holds the connection for 60 s.
    EXPECT_LT(waited.count(), 30000) << "waited " << waited.count() << " ms";
    std::printf("silent greeting: the connect failed after %lld ms\n", static_cast<long long>(waited.count()));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_FALSE(c.connected());
}

// --- TLS against the real test server -------------------------------------------------------

struct TlsCase {
    const char *name;
    const char *host;  // nullptr: the test server's address
    const char *caEnv; // environment variable naming the CA file; nullptr: none
    bool required;
    bool connects;
};

const TlsCase kTlsCases[] = {
    {"VerifiedCertificate", nullptr, "VAVUR_TEST_DB_TLS_CA", true, true},
    {"CertificateForAnotherHost", "::1", "VAVUR_TEST_DB_TLS_CA", true, false},
    {"CertificateFromAnotherAuthority", nullptr, "VAVUR_TEST_DB_OTHER_CA", true, false},
    {"NoCaFileOnlyTheSystemsAuthorities", nullptr, nullptr, true, false},
    // TLS off, as before: the same server and the other name connect.
    {"OffConnectsAsBefore", nullptr, nullptr, false, true},
    {"OffDoesNotLookAtTheName", "::1", nullptr, false, true},
};

class DbTls : public testing::TestWithParam<TlsCase> {};

TEST_P(DbTls, ConnectsOnlyToTheCertifiedServer)
{
    const TlsCase &c = GetParam();
    if (c.caEnv && c.connects && underWine())
        GTEST_SKIP() << "Wine's crypt32 cannot verify against a CA of our own (CertCreateCertificateChainEngine)";
    store::DbSettings s = vavurtest::appDbSettings();
    if (c.host)
        s.server = QString::fromLatin1(c.host);
    s.tlsRequired = c.required;
    if (c.caEnv)
        s.tlsCaFile = vavurtest::dbEnv(c.caEnv);
    store::Connection conn;
    conn.setSettings(s);
    try {
        conn.open();
        store::Query q(&conn);
        q.setSQL(QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_version'"));
        q.open();
        ASSERT_EQ(q.recordCount(), 1);
        const QString version = q.field(QStringLiteral("Value")).asString();
        EXPECT_TRUE(c.connects) << "connected over " << version.toStdString();
        EXPECT_EQ(!version.isEmpty(), c.required) << version.toStdString();
    } catch (const store::DbError &e) {
        EXPECT_FALSE(c.connects) << e.code() << " " << e.what();
        EXPECT_EQ(e.code(), unsigned(CR_SSL_CONNECTION_ERROR)) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(DbLink, DbTls, testing::ValuesIn(kTlsCases),
                         [](const testing::TestParamInfo<TlsCase> &i) { return std::string(i.param.name); });

TEST(DbLink, TlsRequiredRefusesAServerWithoutTls)
{
    FakeServer server(FakeServer::Mode::NoTls);
    store::DbSettings s = fakeSettings(server);
    s.tlsRequired = true;
    s.tlsCaFile = vavurtest::dbEnv("VAVUR_TEST_DB_TLS_CA");
    const std::optional<store::DbError> failure = connectAndPing(s);
    ASSERT_TRUE(failure.has_value());
    // Refused before the login went out: not even the user name was sent.
    EXPECT_EQ(server.received().find("dinleyici"), std::string::npos);

    // Control: with TLS off the same server gets the login.
    FakeServer plain(FakeServer::Mode::NoTls);
    store::Connection c;
    c.setSettings(fakeSettings(plain));
    EXPECT_NO_THROW(c.open());
    c.close();
    EXPECT_NE(plain.received().find("dinleyici"), std::string::npos);
}

} // namespace
