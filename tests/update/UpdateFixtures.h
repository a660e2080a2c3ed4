// Fixtures of the updater's tests: the release server (release_server.py, a
// real HTTP server on loopback), an HTTP proxy (connect_proxy.py) and the
// environment that names it, minisign keys made at test time with the
// minisign tool, signed and spoiled release files, and folder snapshots.
// Thread: the test's thread.
#pragma once

#include "update/Platform.h"

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <string_view>

namespace updtest {

// Runs a program to its end; throws std::runtime_error on failure.
QByteArray run(const QString &program, const QStringList &args, const QByteArray &input = {});

// A passwordless minisign key pair in its own folder.
class Key {
public:
    Key();
    QString publicKeyText() const; // the whole .pub file
    QString publicKeyFile() const { return m_dir.filePath(QStringLiteral("k.pub")); }
    QString secretKeyFile() const { return m_dir.filePath(QStringLiteral("k.sec")); }
    // Signs `file` into `sigFile` with `trustedComment`; legacy form on request.
    void sign(const QString &file, const QString &sigFile, const QString &trustedComment, bool legacy = false) const;

private:
    QTemporaryDir m_dir;
};

// The release server over `folder`, logging requests.
class ReleaseServer {
public:
    // With `tls`, HTTPS with a self-signed certificate made for 127.0.0.1.
    explicit ReleaseServer(const QString &folder, bool tls = false);
    ~ReleaseServer();
    QString base() const { return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(m_port); }
    int port() const { return m_port; }
    // Request paths so far, in order.
    QStringList requests() const;
    void clearRequests() const;
    // The self-signed certificate of a TLS server (PEM), to trust it.
    QString certFile() const { return m_logDir.filePath(QStringLiteral("cert.pem")); }

private:
    QTemporaryDir m_logDir;
    QProcess m_proc;
    QString m_log;
    int m_port = 0;
    bool m_tls = false;
};

// The HTTP proxy (connect_proxy.py) on loopback, logging request lines
// ("CONNECT 127.0.0.1:<port>", "GET http://...").
class Proxy {
public:
    // With `refuse`, every request is answered "403 Forbidden".
    explicit Proxy(bool refuse = false);
    ~Proxy();
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QStringList requests() const;

private:
    QTemporaryDir m_logDir;
    QProcess m_proc;
    QString m_log;
    int m_port = 0;
};

// Sets (or, with a null value, removes) environment variables for its
// lifetime; the proxy variables of the machine are removed first.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const QList<std::pair<const char *, QString>> &vars);
    ~ProxyEnvironment();

private:
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// The bytes of a release that, when started, writes the path it was started
// from into "started.marker" beside itself. `tag` makes releases differ.
QByteArray releaseScript(const QString &tag);

// Where `platform`'s program finds the release whose record names `name`:
// the name itself for Windows, else the name and ".<platform>".
QString publishedName(const QString &name, std::string_view platform = update::OwnPlatform);
// The file of a release (or of its signature, "<name>.minisig") that the
// record names `name`, where publishedName puts it.
QString publishedFile(const QString &folder, const QString &name);

// The standard set of release files in `folder`, made with `key` (and
// `otherKey` for a foreign signature), for the recorded version `version`,
// each at the place where this platform's program looks for it
// (publishedName; the names below are the record's), with the comment
// "Korvel_Darev version <v> length <n> platform <this platform>" unless said:
//   good.bin       signed
//   legacy.bin     signed in the legacy form
//   nolen.bin      signed, comment without a length
//   digest.bin     the 64-byte BLAKE2b digest of nolen.bin, with nolen.bin's
//                  prehashed signature turned into a legacy one (its two
//                  algorithm bytes changed): a valid legacy signature
//   big.bin        signed, 3000 bytes (progress in several pieces)
//   tampered.bin   good.bin's signature, one byte changed after signing
//   truncated.bin  good.bin's signature, the first half of the file
//   unsigned.bin   no signature at all
//   oldver.bin     signed for the older version 2.1
//   otherkey.bin   signed with another key
//   noproduct.bin  signed, comment without the product token
//   forged.bin     good.bin's signature with its trusted comment rewritten
//   empty.bin      an empty file, signed
// and, at the places named, the files of both platforms:
//   both.bin                    the Windows release, first form (no platform)
//   both.bin.linux-x86_64       the Linux release, platform linux-x86_64
//   swapped.bin                 the Linux release where Windows looks
//   swapped.bin.linux-x86_64    the Windows release (platform windows-x86_64)
//                               where Linux looks
//   firstform.bin.linux-x86_64  the Linux release signed in the first form
//   named.bin                   the Windows release, platform windows-x86_64
void writeReleases(const QString &folder, const Key &key, const Key &otherKey, double version);

// A folder's content: name -> (permissions, bytes); directories as "<dir>".
struct Entry {
    int perms = 0;
    QByteArray bytes;
    bool operator==(const Entry &) const = default;
};
QMap<QString, Entry> snapshot(const QString &folder);
QString describe(const QMap<QString, Entry> &s);

// The test program's application object (widgets, offscreen by default).
void ensureApp();

// Polls `cond` while handling events, up to `ms`.
bool waitFor(const std::function<bool()> &cond, int ms);

// Waits up to `ms` for the marker a started release writes (releaseScript):
// true once it holds text. The script makes the file before it writes, so a
// marker that merely exists may still be empty.
bool waitForMarker(const QString &path, int ms);

} // namespace updtest
