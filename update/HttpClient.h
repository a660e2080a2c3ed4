// The updater's HTTP client: one GET at a time into memory, on a worker thread
// with libcurl, while the calling (GUI) thread keeps handling its events so
// the update window stays painted.
//
// Rules of the transfer: http and https only, the server's certificate and
// host name verified, no redirect followed, only a 2xx status delivers a body
// (an error page is never kept), a time limit for connecting and for a
// stalled transfer, and a cap on the body's size. Proxies are the ones the
// environment names (http_proxy, https_proxy, all_proxy, no_proxy), HTTPS
// going through an HTTP proxy as a CONNECT tunnel.
//
// The stall limit is 30 s unless the environment variable
// VAVUR_UPDATE_STALL_SECONDS (whole seconds, 1 to 3600) names another;
// Limits::fromEnvironment reads it, anything else leaves the default. The
// program's own tests set it so that a stalled update need not be waited
// out for half a minute.
//
// Called by: the updater (Updater.h) on the GUI thread. The worker thread
// touches only the fields marked below; everything it reports reaches the GUI
// thread as queued calls, in the order it happened.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace update {

// A failed download; what() says why (status, curl's message, the cap).
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the last response announced, as the GUI thread last heard it.
struct ResponseInfo {
    qint64 contentLength = -1; // -1 when no length was announced
    QString transferEncoding;  // the header's text; empty when absent
    long status = 0;
};

class HttpClient : public QObject {
    Q_OBJECT
public:
    enum WorkMode { Read, Write };

    struct Limits {
        std::chrono::milliseconds connect{std::chrono::seconds(20)};
        // A transfer that moves no byte for this long is given up.
        std::chrono::milliseconds stall{std::chrono::seconds(30)};

        // The defaults, with the stall limit from VAVUR_UPDATE_STALL_SECONDS
        // when that is set to a valid value.
        static Limits fromEnvironment();
    };

    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // Fetches `url` and returns the whole body. Returns when the transfer has
    // ended; meanwhile the caller's thread handles its events. Throws
    // DownloadError on a refused scheme, a connection or TLS failure, a
    // status other than 2xx, a body cut short, a body longer than `maxBytes`,
    // a time limit reached, or abort().
    QByteArray get(const QString &url, qint64 maxBytes);

    // Ends a running Get with DownloadError; safe from the GUI thread at any
    // time, also from a handler running inside Get.
    void abort();

    const ResponseInfo &response() const { return m_response; }
    Limits limits;
    // Certificates (PEM) trusted instead of the system's, for a deployment
    // with its own certificate authority; empty: the system's store.
    QString caFile;

signals:
    // Bytes of the current response body received so far.
    void bodyProgress(update::HttpClient *client, update::HttpClient::WorkMode mode, qint64 count);

private:
    // Reached only through queued calls from the worker thread.
    Q_INVOKABLE void setResponse(qint64 contentLength, const QString &transferEncoding, long status);
    Q_INVOKABLE void work(qint64 count);

    ResponseInfo m_response;          // GUI thread only
    std::atomic<bool> m_abort{false}; // set by the GUI thread, read by the worker
    bool m_running = false;           // GUI thread only
};

} // namespace update
