// The updater's HTTP client against a real loopback server: what is a body,
// what is a failure, what the progress reports and the bar show.
#include "CaseName.h"
#include "UpdateFixtures.h"
#include "dialogs/UpdateWindow.h"
#include "update/HttpClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace updtest;
using update::HttpClient;

namespace {

// The files and the server shared by the transfer tests. `dir` is declared before `server`, so at
// destruction the server goes first and the folder it serves is removed after it.
struct Served {
    QTemporaryDir dir;
    QByteArray body;  // 1000 bytes
    QByteArray small; // 3000 bytes
    std::unique_ptr<ReleaseServer> server;
    Served()
    {
        ensureApp();
        for (int i = 0; i < 1000; ++i)
            body.append(char('a' + i % 26));
        // Keeps the low byte of i * 7, which runs through all 256 byte values, zero and line ends
        // included, before it repeats. A client that treated the body as text would change it.
        for (int i = 0; i < 3000; ++i)
            small.append(char(i * 7));
        QFile a(dir.filePath("k1000.bin")), b(dir.filePath("k3000.bin"));
        a.open(QIODevice::WriteOnly);
        a.write(body);
        b.open(QIODevice::WriteOnly);
        b.write(small);
        // Closing flushes the buffered writes, so the files are complete on disk before the server
        // starts.
        a.close();
        b.close();
        server = std::make_unique<ReleaseServer>(dir.path());
    }
};

// Built at the first call and kept until the process ends, so nothing starts while gtest is still
// registering tests. The server's request log therefore carries over from test to test, and one
// that checks it has to clear it first.
Served &served()
{
    static Served s;
    return s;
}

} // namespace

// One request and its expected outcome. A contentLength of -1 means the server announced none.
// When `ok` is false, the three fields after it are not checked.
struct GetCase {
    const char *path; // on the release server
    bool ok;
    const char *file;     // expected body: a served file, or "" for empty
    qint64 contentLength; // as the client last heard it
    const char *transferEncoding;
};

// gtest finds this by its name and the argument's type and prints the path for a case; without it
// the struct would appear as raw bytes.
void PrintTo(const GetCase &c, std::ostream *os) { *os << c.path; }

class UpdateGet : public ::testing::TestWithParam<GetCase> {};

// Success or failure is judged by whether get throws a DownloadError; an exception of another type
// escapes the catch and fails the test. Body and headers are compared only for the cases that must
// succeed.
TEST_P(UpdateGet, statusAndBody)
{
    const GetCase c = GetParam();
    Served &s = served();
    HttpClient client;
    // Keeps the /stall case short: with the default limit it would wait far longer before failing.
    client.limits.stall = std::chrono::seconds(3);
    bool threw = false;
    QByteArray got;
    try {
        got = client.get(s.server->base() + QLatin1String(c.path), 1 << 20);
    } catch (const update::DownloadError &) {
        threw = true;
    }
    ASSERT_EQ(!threw, c.ok) << c.path;
    if (c.ok) {
        // A name that is neither of the two files stands for an empty body, which is how the 204
        // case, with "", expects success without content.
        const QByteArray expected = QByteArray(c.file) == "k1000.bin"   ? s.body
                                    : QByteArray(c.file) == "k3000.bin" ? s.small
                                                                        : QByteArray();
        EXPECT_EQ(got, expected) << c.path;
        EXPECT_EQ(client.response().contentLength, c.contentLength) << c.path;
        EXPECT_EQ(client.response().transferEncoding, QString::fromLatin1(c.transferEncoding)) << c.path;
    }
}

// Of the /status cases only 204 succeeds; the redirects 301, 302 and 307 fail just as 404 and 500
// do. gtest allows only letters, digits and underscores in a case name, so the path goes through
// caseName first.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateGet,
    ::testing::Values(
        GetCase{"/plain/k1000.bin", true, "k1000.bin", 1000, ""},
        GetCase{"/chunked/k3000.bin", true, "k3000.bin", -1, "Chunked"},
        GetCase{"/nolength/k3000.bin", true, "k3000.bin", -1, ""}, GetCase{"/status/204/k1000.bin", true, "", -1, ""},
        GetCase{"/status/404/k1000.bin", false, "", 0, ""}, GetCase{"/status/500/k1000.bin", false, "", 0, ""},
        GetCase{"/status/301/k1000.bin", false, "", 0, ""}, GetCase{"/status/302/k1000.bin", false, "", 0, ""},
        GetCase{"/status/307/k1000.bin", false, "", 0, ""}, GetCase{"/cut/k3000.bin", false, "", 0, ""},
        GetCase{"/stall/k3000.bin", false, "", 0, ""}, GetCase{"/endless/k1000.bin", false, "", 0, ""},
        GetCase{"/huge/k1000.bin", false, "", 0, ""}, GetCase{"/plain/missing.bin", false, "", 0, ""}),
    [](const auto &info) { return vavurtest::caseName(info.param.path); });

TEST(UpdateGet, redirectIsNotFollowed)
{
    Served &s = served();
    // The log still holds the requests of earlier tests. Once it is cleared, the exact comparison
    // below shows that the redirect's target was never asked for.
    s.server->clearRequests();
    HttpClient client;
    EXPECT_THROW(client.get(s.server->base() + "/status/302/k1000.bin", 1 << 20), update::DownloadError);
    EXPECT_EQ(s.server->requests(), QStringList{"/status/302/k1000.bin"});
}

TEST(UpdateGet, errorPageNeverBecomesTheBody)
{
    Served &s = served();
    HttpClient client;
    // Stays empty only if no progress report comes at all: a report of zero bytes would already
    // set it to "0".
    QByteArray reported;
    QObject::connect(&client, &HttpClient::bodyProgress,
                     [&](HttpClient *, HttpClient::WorkMode, qint64 n) { reported.setNum(n); });
    EXPECT_THROW(client.get(s.server->base() + "/status/404/k1000.bin", 1 << 20), update::DownloadError);
    EXPECT_TRUE(reported.isEmpty()) << "a 404 page was received as body: " << reported.constData();
}

TEST(UpdateGet, capHoldsForAnnouncedAndUnannouncedLengths)
{
    Served &s = served();
    // The cap is inclusive: 3000 bytes fail under 2999 and pass under 3000. The first path
    // announces its length, while the other two reveal it only as the bytes arrive. The second get
    // also shows that a client works again after a failed transfer.
    for (const char *path : {"/plain/k3000.bin", "/chunked/k3000.bin", "/nolength/k3000.bin"}) {
        HttpClient client;
        EXPECT_THROW(client.get(s.server->base() + path, 2999), update::DownloadError) << path;
        EXPECT_EQ(client.get(s.server->base() + path, 3000), s.small) << path;
    }
}

TEST(UpdateGet, refusedSchemesAndDeadPorts)
{
    ensureApp();
    // A port that was free a moment ago.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind lets the system choose a free one and getsockname reads it back.
    // The socket never listens and is closed before the requests, so connecting to that port is
    // refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    const quint16 dead = ntohs(a.sin_port);
    ::close(fd);
    const QString urls[] = {
        QStringLiteral("file:///etc/hostname"),
        QStringLiteral("ftp://127.0.0.1/x"),
        QStringLiteral("http://127.0.0.1:%1/x").arg(dead),
        QStringLiteral("not a url"),
    };
    // A scheme that is not allowed, a refused connection and unreadable text must all surface as
    // the same exception type, so callers need to catch only one.
    for (const QString &u : urls) {
        HttpClient client;
        EXPECT_THROW(client.get(u, 1 << 20), update::DownloadError) << u.toStdString();
    }
}

// The program's stall limit: 30 s unless VAVUR_UPDATE_STALL_SECONDS names
// whole seconds from 1 to 3600; the update window hands it to the updater.
TEST(UpdateLimits, stallFromTheEnvironment)
{
    ensureApp();
    // Both values are needed for the restore at the end, because qgetenv returns an empty array
    // for an unset variable as well as for an empty one.
    const QByteArray saved = qgetenv("VAVUR_UPDATE_STALL_SECONDS");
    const bool wasSet = qEnvironmentVariableIsSet("VAVUR_UPDATE_STALL_SECONDS");
    // Sets the variable, or removes it for nullptr, and reads the limits afresh, so each check
    // sees its own value.
    const auto stallFor = [](const char *value) {
        if (value)
            qputenv("VAVUR_UPDATE_STALL_SECONDS", value);
        else
            qunsetenv("VAVUR_UPDATE_STALL_SECONDS");
        return HttpClient::Limits::fromEnvironment().stall;
    };
    EXPECT_EQ(stallFor(nullptr), std::chrono::seconds(30));
    // The variable changes the stall limit alone; the connect limit keeps its default.
    EXPECT_EQ(HttpClient::Limits::fromEnvironment().connect, HttpClient::Limits{}.connect);
    EXPECT_EQ(stallFor("1"), std::chrono::seconds(1));
    EXPECT_EQ(stallFor("5"), std::chrono::seconds(5));
    EXPECT_EQ(stallFor("3600"), std::chrono::seconds(3600));
    // Anything but plain digits within the range falls back to 30 s as a whole: "5s" does not
    // count as 5, and 3601 is not cut to 3600. The last value does not fit in 32 bits.
    for (const char *bad : {"", "0", "-5", "+5", " 5", "5 ", "5s", "1.5", "3601", "99999999999"})
        EXPECT_EQ(stallFor(bad), std::chrono::seconds(30)) << '"' << bad << '"';
    stallFor("7");
    // The window is created after the variable is set, so it can pick up the 7 seconds.
    EXPECT_EQ(UpdateWindow().limits.stall, std::chrono::seconds(7));
    // Later tests in this process would otherwise inherit the 7 seconds. The checks above are
    // EXPECTs, which carry on after a failure, so a failed one does not skip this.
    if (wasSet)
        qputenv("VAVUR_UPDATE_STALL_SECONDS", saved);
    else
        qunsetenv("VAVUR_UPDATE_STALL_SECONDS");
}

TEST(UpdateGet, stallEndsWithinItsLimit)
{
    Served &s = served();
    HttpClient client;
    client.limits.stall = std::chrono::seconds(1);
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(client.get(s.server->base() + "/stall/k3000.bin", 1 << 20), update::DownloadError);
    // The bound also lies under the default stall limit of 30 s, so a client that ignored its own
    // limit of 1 s would fail here too.
    EXPECT_LT(t.elapsed(), 20000); // the server would hold it for a minute
}

TEST(UpdateGet, abortFromTheGuiThreadEndsTheTransfer)
{
    Served &s = served();
    HttpClient client;
    // The timer fires on this same thread, so get has to process events while it waits. If it
    // blocked instead, abort would not run and only the default stall limit of 30 s would end the
    // transfer, past the bound below.
    QTimer::singleShot(300, &client, [&] { client.abort(); });
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(client.get(s.server->base() + "/stall/k3000.bin", 1 << 20), update::DownloadError);
    EXPECT_LT(t.elapsed(), 20000);
}

// The bar's value for one progress report.
struct ProgressCase {
    qint64 length;
    const char *encoding;
    qint64 count;
    std::optional<qint64> bar;
};

// Percentages are rounded down, so 999 of 1000 gives 99 and 2 of 3 gives 66; 100 appears only for
// the full length. No value is given when the length is zero or unknown, or when chunked appears
// in the encoding in any letter case, even with a length present. The last case has a length of
// 2^40, beyond 32-bit arithmetic.
TEST(UpdateProgress, valueTable)
{
    const ProgressCase cases[] = {
        {1000, "", 250, 25},
        {1000, "", 999, 99},
        {1000, "", 1000, 100},
        {1000, "", 0, 0},
        {3, "", 1, 33},
        {3, "", 2, 66},
        {1000, "chunked", 500, std::nullopt},
        {1000, "Chunked", 500, std::nullopt},
        {1000, "CHUNKED", 500, std::nullopt},
        {1000, "gzip, chunked", 500, std::nullopt},
        {-1, "", 500, std::nullopt},
        {0, "", 500, std::nullopt},
        {1000, "gzip", 500, 50},
        {qint64(1) << 40, "", (qint64(1) << 40) - 1, 99},
    };
    for (const ProgressCase &c : cases) {
        update::ResponseInfo r;
        r.contentLength = c.length;
        r.transferEncoding = QString::fromLatin1(c.encoding);
        EXPECT_EQ(progressValue(r, c.count), c.bar) << c.length << " " << c.encoding << " " << c.count;
    }
}

// The bar fed by a real transfer: 1000 bytes arriving as 250, 749 and 1.
TEST(UpdateProgress, barFollowsARealTransfer)
{
    struct BarCase {
        const char *path;
        QList<int> values; // every value the bar took
    };
    const BarCase cases[] = {
        {"/paced/k1000.bin", {25, 99, 100}},
        {"/chunked/k3000.bin", {}},
        {"/nolength/k3000.bin", {}},
    };
    Served &s = served();
    for (const BarCase &c : cases) {
        UpdateWindow w;
        QList<int> values;
        // valueChanged is emitted only when the value differs from the one before, so the list
        // holds the steps of the bar and not one entry per report.
        QObject::connect(w.m_progressBar, &QProgressBar::valueChanged, [&](int v) { values << v; });
        HttpClient client;
        QList<qint64> counts;
        QObject::connect(&client, &HttpClient::bodyProgress, &w, &UpdateWindow::showProgress);
        QObject::connect(&client, &HttpClient::bodyProgress,
                         [&](HttpClient *, HttpClient::WorkMode, qint64 n) { counts << n; });
        w.show();
        client.get(s.server->base() + QLatin1String(c.path), 1 << 20);
        // Without a usable length the bar must stay at 0, although the client does report bytes.
        // For the paced file the running totals 250, 999 and 1000 become 25, 99 and 100.
        EXPECT_EQ(w.m_progressBar->value(), c.values.isEmpty() ? 0 : c.values.last()) << c.path;
        if (QByteArray(c.path).startsWith("/paced")) {
            // The pieces arrive half a second apart; the reports name them.
            EXPECT_EQ(counts, (QList<qint64>{250, 999, 1000}));
        } else {
            EXPECT_FALSE(counts.isEmpty()) << c.path;
        }
        EXPECT_EQ(values, c.values) << c.path;
    }
}

TEST(UpdateGet, httpsRefusesAServerItCannotVerify)
{
    Served &s = served();
    ReleaseServer tls(s.dir.path(), true);
    // caFile is left unset, unlike in the proxy test below, so the client has no reason to accept
    // the test server's certificate. Should get succeed, `error` stays empty and the check for
    // "certificate" fails.
    HttpClient client;
    std::string error;
    try {
        client.get(tls.base() + "/plain/k1000.bin", 1 << 20);
    } catch (const update::DownloadError &e) {
        error = e.what();
    }
    // The TLS handshake happened and failed on the certificate, before any
    // request was sent.
    EXPECT_NE(error.find("certificate"), std::string::npos) << error;
    EXPECT_TRUE(tls.requests().isEmpty());
}

TEST(UpdateGet, throughAConnectProxy)
{
    // The proxy's own "200 Connection established" block comes before the
    // server's answer; what counts is the server's status and headers.
    struct ProxyCase {
        const char *path;
        bool ok;
        qint64 contentLength;
        const char *transferEncoding;
    };
    const ProxyCase cases[] = {
        {"/plain/k1000.bin", true, 1000, ""},    {"/chunked/k3000.bin", true, -1, "Chunked"},
        {"/status/404/k1000.bin", false, 0, ""}, {"/status/302/k1000.bin", false, 0, ""},
        {"/cut/k3000.bin", false, 0, ""},
    };
    Served &s = served();
    ReleaseServer tls(s.dir.path(), true);
    Proxy proxy;
    ProxyEnvironment env({{"https_proxy", proxy.url()}});
    for (const ProxyCase &c : cases) {
        // One proxy serves all the cases and its log keeps growing; this marks where the entries
        // of the present case begin.
        const qsizetype seen = proxy.requests().size();
        HttpClient client;
        // Makes the client accept the test server's certificate; otherwise each case would fail in
        // the TLS handshake, before any status or header arrived.
        client.caFile = tls.certFile();
        QList<qint64> counts;
        QObject::connect(&client, &HttpClient::bodyProgress,
                         [&](HttpClient *, HttpClient::WorkMode, qint64 n) { counts << n; });
        QByteArray got;
        std::string error;
        try {
            got = client.get(tls.base() + QLatin1String(c.path), 1 << 20);
        } catch (const update::DownloadError &e) {
            error = e.what();
        }
        // Exactly one CONNECT, naming the server's port, proves that the transfer went through the
        // proxy. It is checked for failing cases too, so a failure to reach the proxy cannot pass
        // as the expected error.
        EXPECT_EQ(proxy.requests().mid(seen), QStringList{QStringLiteral("CONNECT 127.0.0.1:%1").arg(tls.port())})
            << c.path;
        ASSERT_EQ(error.empty(), c.ok) << c.path << ": " << error;
        if (!c.ok) {
            // A cut transfer may report the bytes that came before the break. A refused status
            // must report none, or an error page would count as progress.
            EXPECT_TRUE(counts.isEmpty() || QByteArray(c.path).startsWith("/cut")) << c.path;
            continue;
        }
        EXPECT_EQ(got, QByteArray(c.path).contains("k1000") ? s.body : s.small) << c.path;
        EXPECT_EQ(client.response().status, 200) << c.path;
        EXPECT_EQ(client.response().contentLength, c.contentLength) << c.path;
        EXPECT_EQ(client.response().transferEncoding, QString::fromLatin1(c.transferEncoding)) << c.path;
        ASSERT_FALSE(counts.isEmpty()) << c.path;
        // The reports are running totals, so the last one equals the body size. Bytes of the
        // proxy's own answer counted by mistake would make it larger.
        EXPECT_EQ(counts.last(), got.size()) << c.path;
    }
}
