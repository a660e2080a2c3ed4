#include "update/HttpClient.h"

#include "store/Settings.h"

#include <curl/curl.h>

#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

namespace update {
namespace {

void globalInit()
{
    // curl_global_init is not thread-safe; the first Get runs it on the GUI
    // thread before any worker exists.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer. Owned by the worker thread while it runs; the GUI
// thread reads `body`, `error` and `code` only after joining it.
struct Transfer {
    HttpClient *client = nullptr;
    CURL *curl = nullptr;
    std::atomic<bool> *abort = nullptr;
    qint64 maxBytes = 0;
    QByteArray body;
    ResponseInfo response; // of the response being read
    bool rejectedStatus = false;
    bool tooLarge = false;
    std::string error;
    CURLcode code = CURLE_OK;
    char curlError[CURL_ERROR_SIZE] = {};
};

bool isStatusLine(const QByteArray &line) { return line.startsWith("HTTP/"); }

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (isStatusLine(line)) {
        t->response = ResponseInfo{};
        return n;
    }
    if (line.isEmpty()) {
        // End of a header block: the status is known before any body byte.
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        t->response.status = status;
        if (status >= 100 && status < 200)
            return n; // an interim response; the real one follows
        if (status < 200 || status > 299) {
            t->rejectedStatus = true;
            return 0;
        }
        if (t->response.contentLength > t->maxBytes) {
            t->tooLarge = true;
            return 0;
        }
        QMetaObject::invokeMethod(t->client, "setResponse", Qt::QueuedConnection,
                                  Q_ARG(qint64, t->response.contentLength),
                                  Q_ARG(QString, t->response.transferEncoding), Q_ARG(long, status));
        return n;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return n;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        bool ok = false;
        const qint64 len = value.toLongLong(&ok);
        t->response.contentLength = ok && len >= 0 ? len : -1;
    } else if (name == "transfer-encoding") {
        t->response.transferEncoding = QString::fromLatin1(value);
    }
    return n;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    if (t->abort->load())
        return 0;
    if (t->body.size() + qint64(n) > t->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, qsizetype(n));
    QMetaObject::invokeMethod(t->client, "work", Qt::QueuedConnection, Q_ARG(qint64, qint64(t->body.size())));
    return n;
}

int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Also called while connecting or stalled, so an abort is heard there too.
    return static_cast<Transfer *>(user)->abort->load() ? 1 : 0;
}

} // namespace

HttpClient::Limits HttpClient::Limits::fromEnvironment()
{
    Limits l;
    if (const auto seconds = store::timeFromEnvironment("VAVUR_UPDATE_STALL_SECONDS", 1, 3600))
        l.stall = std::chrono::seconds(*seconds);
    return l;
}

HttpClient::HttpClient(QObject *parent) : QObject(parent) {}

HttpClient::~HttpClient() = default;

void HttpClient::abort() { m_abort = true; }

void HttpClient::setResponse(qint64 contentLength, const QString &transferEncoding, long status)
{
    m_response.contentLength = contentLength;
    m_response.transferEncoding = transferEncoding;
    m_response.status = status;
}

void HttpClient::work(qint64 count) { emit bodyProgress(this, Read, count); }

QByteArray HttpClient::get(const QString &url, qint64 maxBytes)
{
    if (m_running)
        throw DownloadError("a download is already running");
    globalInit();
    m_abort = false;
    m_response = ResponseInfo{};

    auto t = std::make_unique<Transfer>();
    t->client = this;
    t->abort = &m_abort;
    t->maxBytes = maxBytes;
    t->curl = curl_easy_init();
    if (!t->curl)
        throw DownloadError("curl_easy_init failed");
    std::unique_ptr<CURL, void (*)(CURL *)> guard(t->curl, curl_easy_cleanup);

    const QByteArray u = url.toUtf8();
    CURL *c = t->curl;
    curl_easy_setopt(c, CURLOPT_URL, u.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray ca = caFile.isEmpty() ? QByteArray() : caFile.toLocal8Bit();
    if (!ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect.count()));
    // Less than one byte per second for the whole stall time ends it.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::max<long long>(1, (limits.stall.count() + 999) / 1000)));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Korvel-Vavur/2.0");
    // A proxy from the environment (https_proxy and the like) answers a
    // CONNECT with a header block of its own; the header handler must see
    // only the server's, whose status decides.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->curlError);

    QEventLoop loop;
    m_running = true;
    Transfer *tp = t.get();
    std::atomic<bool> finished{false};
    std::thread worker([tp, &loop, &finished] {
        tp->code = curl_easy_perform(tp->curl);
        finished = true;
        // Queued after every progress report of this transfer, so the GUI
        // thread has handled them all when the loop ends.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    // The loop also ends when the application is asked to quit; the
    // transfer must not outlive this call.
    if (!finished)
        m_abort = true;
    worker.join();
    m_running = false;

    if (m_abort)
        throw DownloadError("download cancelled");
    if (t->rejectedStatus)
        throw DownloadError("HTTP status " + std::to_string(t->response.status));
    if (t->tooLarge)
        throw DownloadError("response body larger than " + std::to_string(maxBytes) + " bytes");
    if (t->code != CURLE_OK) {
        const std::string detail = t->curlError[0] ? t->curlError : curl_easy_strerror(t->code);
        throw DownloadError(detail);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        throw DownloadError("HTTP status " + std::to_string(status));
    return std::move(t->body);
}

} // namespace update
