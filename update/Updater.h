// The self-update of the running program, start to end: the release's
// signature first, then its executable into "Downloaded.exe", both checked
// against the publisher's key, then the swap of the executables and the
// start of the new one.
//
// Called by: the update window on the GUI thread, which shows the progress
// and may abort. The transfers run on HttpClient's worker thread while the
// GUI thread keeps handling its events.
#pragma once

#include "update/HttpClient.h"
#include "update/Installer.h"
#include "update/Platform.h"

#include <QObject>
#include <QString>
#include <string>

namespace update {

class Updater : public QObject {
    Q_OBJECT
public:
    explicit Updater(QObject *parent = nullptr);

    // Set by the caller before run() (the update window passes its own,
    // whose defaults are the publisher's key and the running program's folder).
    // The release record's address; this platform's executable lies there or
    // beside it (releaseUrlFor), its signature at that address + ".minisig".
    QString url;
    // The version the release record names; the signature must name it too.
    double version = 0;
    // The publisher's key (minisign public key text).
    QString publicKey;
    // Where the swap happens.
    Paths paths;
    // Certificates trusted for HTTPS instead of the system's (HttpClient::caFile).
    QString caFile;
    // Time limits of each transfer (HttpClient::limits).
    HttpClient::Limits limits;
    // The platform whose release is installed: this program's own. Tests
    // name another to see what that platform's program does.
    std::string platform{OwnPlatform};

    // True when the new release is in place and started: the program must
    // end. Any failure leaves the running program in place, deletes a
    // "Downloaded.exe" it wrote, and says why in failure(). Nothing is
    // installed in a program folder (or over a program) that the group or
    // others can write to, nor a release that is the running program byte
    // for byte.
    bool run();
    // Ends a running transfer; run() then fails. Safe from handlers that run
    // inside run().
    void abort();
    // Why the last run() did not install, for tests; never shown.
    const QString &failure() const { return m_failure; }

signals:
    // Bytes of the current response body received so far.
    void progress(update::HttpClient *client, update::HttpClient::WorkMode mode, qint64 count);

private:
    HttpClient *m_client = nullptr; // only while run() runs
    QString m_failure;
};

} // namespace update
