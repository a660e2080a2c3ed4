/*
 * Supplies what the updater's tests run against. Keys, signatures and certificates come from real
 * command line tools, run to their end by one helper that throws on failure, while the release
 * server and the proxy are child processes that live as long as their objects and print their port
 * as their first line of output. writeReleases fills a folder with good and spoiled files for such
 * a server to offer. Folder snapshots, a scoped proxy environment and waits that keep Qt's events
 * moving complete the set. Set-up that fails is reported as std::runtime_error.
 */
#include "UpdateFixtures.h"

#include "update/Platform.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sodium.h>

#include <functional>
#include <stdexcept>

namespace updtest {

// Returns only standard output; standard error goes into the exception's text. A program that
// doesn't end within 60 seconds, ends by a crash or returns a non-zero code is a failure like any
// other, so callers need no check of their own.
QByteArray run(const QString &program, const QStringList &args, const QByteArray &input)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        throw std::runtime_error("cannot start " + program.toStdString());
    if (!input.isEmpty())
        p.write(input);
    // A child that reads its input to the end sees that end only once the channel is closed; left
    // open, it would wait until the 60 second limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + p.readAllStandardError().toStdString());
    return p.readAllStandardOutput();
}

// The pair is made by "minisign -G"; -W leaves out the password, so neither this call nor a later
// sign() stops at a prompt. Both files lie in m_dir and go away with the object, so a path from
// publicKeyFile() or secretKeyFile() is valid only as long as the Key lives.
Key::Key()
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder for a key");
    run(QStringLiteral("minisign"), {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                                     m_dir.filePath("k.pub"), QStringLiteral("-s"), m_dir.filePath("k.sec")});
}

QString Key::publicKeyText() const
{
    QFile f(m_dir.filePath("k.pub"));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("no public key file");
    return QString::fromLatin1(f.readAll());
}

// Runs "minisign -S" on the file as it is on disk at this moment, so the file must be completely
// written first. The trusted comment is taken as given: nothing here compares its version, length
// or platform with the file, which lets writeReleases sign untrue statements.
void Key::sign(const QString &file, const QString &sigFile, const QString &trustedComment, bool legacy) const
{
    QStringList args{QStringLiteral("-S"),
                     QStringLiteral("-s"),
                     m_dir.filePath("k.sec"),
                     QStringLiteral("-m"),
                     file,
                     QStringLiteral("-x"),
                     sigFile,
                     QStringLiteral("-t"),
                     trustedComment};
    if (legacy)
        args << QStringLiteral("-l");
    run(QStringLiteral("minisign"), args);
}

// Returns once the server has printed its port, so base() is usable right after construction. If a
// step throws, the destructor of this class doesn't run, but the members already built are
// destroyed, and QProcess ends its child there.
ReleaseServer::ReleaseServer(const QString &folder, bool tls) : m_tls(tls)
{
    m_log = m_logDir.filePath(QStringLiteral("requests.log"));
    QStringList args{QStringLiteral(VAVUR_RELEASE_SERVER), folder, m_log};
    if (tls) {
        // certFile() builds the same name again; the two must stay alike.
        const QString cert = m_logDir.filePath(QStringLiteral("cert.pem"));
        const QString key = m_logDir.filePath(QStringLiteral("key.pem"));
        // The client connects to a bare IP address, which is checked against the certificate's
        // subjectAltName, hence the IP entry there beside the CN. "-nodes" leaves the key without
        // a password, so the server can load it unattended.
        run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
             QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
        args << QStringLiteral("--tls") << cert << key;
    }
    // The server's error messages go straight to the test's own error output. Standard output
    // stays with m_proc, because the port is read from it.
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_proc.start(QStringLiteral("python3"), args);
    if (!m_proc.waitForStarted(10000))
        throw std::runtime_error("release server did not start");
    QElapsedTimer t;
    t.start();
    // Waits for a whole line and not just for some bytes: "54321\n" could arrive in two pieces,
    // and reading after the first would give a wrong but plausible port.
    while (!m_proc.canReadLine() && t.elapsed() < 20000)
        m_proc.waitForReadyRead(200);
    // toInt() gives 0 for an empty or non-numeric line, so running out of the 20 seconds and
    // printing something else both end in the exception below.
    m_port = m_proc.readLine().trimmed().toInt();
    if (m_port <= 0)
        throw std::runtime_error("release server gave no port");
}

// Waits after the kill so the process has ended before the members go. m_logDir is declared first
// and therefore destroyed last, after the process that writes into it.
ReleaseServer::~ReleaseServer()
{
    m_proc.kill();
    m_proc.waitForFinished(5000);
}

// A log that can't be opened counts as no requests, which is the state before the first one and
// after clearRequests(). Skipping empty parts drops the piece behind the last line break.
QStringList ReleaseServer::requests() const
{
    QFile f(m_log);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Const because no member changes, only the log on disk. Tests sharing one server call this before
// the requests they want to count.
void ReleaseServer::clearRequests() const { QFile::remove(m_log); }

namespace {
// Reads the port as the first line of output, waiting up to 20 seconds. `what` only names the
// process in the exception.
int readPort(QProcess &proc, const char *what)
{
    QElapsedTimer t;
    t.start();
    while (!proc.canReadLine() && t.elapsed() < 20000)
        proc.waitForReadyRead(200);
    const int port = proc.readLine().trimmed().toInt();
    if (port <= 0)
        throw std::runtime_error(std::string(what) + " gave no port");
    return port;
}
} // namespace

Proxy::Proxy(bool refuse)
{
    m_log = m_logDir.filePath(QStringLiteral("proxy.log"));
    QStringList args{QStringLiteral(VAVUR_CONNECT_PROXY), m_log};
    if (refuse)
        args << QStringLiteral("--refuse");
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_proc.start(QStringLiteral("python3"), args);
    if (!m_proc.waitForStarted(10000))
        throw std::runtime_error("proxy did not start");
    m_port = readPort(m_proc, "proxy");
}

Proxy::~Proxy()
{
    m_proc.kill();
    m_proc.waitForFinished(5000);
}

QStringList Proxy::requests() const
{
    QFile f(m_log);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Works in two passes: first the machine's own proxy settings are saved and removed, then the
// caller's values are set. A caller's "https_proxy" thus replaces the machine's, and a leftover
// "no_proxy" can't make a client skip the proxy under test.
ProxyEnvironment::ProxyEnvironment(const QList<std::pair<const char *, QString>> &vars)
{
    // Keeps the value from before the first change. "https_proxy" reaches this twice when the
    // caller names it too; a second entry would hold the already removed state and undo the
    // restore. std::nullopt stands for "was not set", which differs from set to an empty text.
    auto save = [this](const QByteArray &name) {
        for (const auto &s : m_saved)
            if (s.first == name)
                return;
        m_saved.append({name, qEnvironmentVariableIsSet(name.constData())
                                  ? std::optional<QByteArray>(qgetenv(name.constData()))
                                  : std::nullopt});
    };
    for (const char *name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        save(name);
        qunsetenv(name);
    }
    for (const auto &[name, value] : vars) {
        save(name);
        // Null and empty differ here: QString() removes the variable, while QString("") leaves it
        // set to an empty value.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }
}

ProxyEnvironment::~ProxyEnvironment()
{
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

// The tag lands in a shell comment, so it must stay on one line. printf writes "$0" without a line
// break, which lets a test compare the marker's whole content with the program's path.
QByteArray releaseScript(const QString &tag)
{
    return QByteArray("#!/bin/sh\n# release ") + tag.toLatin1()
           + "\nprintf '%s' \"$0\" > \"$(dirname \"$0\")/started.marker\"\n";
}

namespace {
// Comparing the written count with the size also catches a short write; for an empty array both
// are 0, so empty.bin passes.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}
// A missing file throws here and is not returned as empty bytes, so it can't be mistaken for an
// empty one.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}
} // namespace

QString publishedName(const QString &name, std::string_view platform)
{
    // Written out here rather than taken from the updater, so that a wrong
    // place in the updater shows as a release it cannot find.
    if (platform == "windows-x86_64")
        return name;
    return name + QLatin1Char('.') + QString::fromLatin1(platform.data(), qsizetype(platform.size()));
}

// The platform goes before ".minisig": on Linux "good.bin.minisig" becomes
// "good.bin.linux-x86_64.minisig". The suffix is cut off, the name converted, and the suffix put
// back.
QString publishedFile(const QString &folder, const QString &name)
{
    const QString sig = QStringLiteral(".minisig");
    if (name.endsWith(sig))
        return QDir(folder).filePath(publishedName(name.chopped(sig.size())) + sig);
    return QDir(folder).filePath(publishedName(name));
}

// The order matters: good.bin's signature must exist before tampered, truncated and forged take it
// over, and nolen.bin's before digest.bin is derived. The folder should start empty, because
// QFile::copy doesn't replace an existing target.
void writeReleases(const QString &folder, const Key &key, const Key &otherKey, double version)
{
    const QDir d(folder);
    // Gives the shortest text for the number: 2.5 becomes "2.5" and 3.0 becomes "3".
    const QString v = QString::number(version, 'g', 15);
    const QString own = QString::fromLatin1(update::OwnPlatform.data(), qsizetype(update::OwnPlatform.size()));
    // Each release where this platform's program looks for it.
    auto at = [&](const char *name) { return d.filePath(publishedName(QString::fromLatin1(name))); };
    auto sigAt = [&](const char *name) { return at(name) + QStringLiteral(".minisig"); };
    auto comment = [&](const QByteArray &bytes, const QString &ver) {
        return QStringLiteral("Korvel_Darev version %1 length %2 platform %3").arg(ver).arg(bytes.size()).arg(own);
    };
    const QByteArray good = releaseScript(QStringLiteral("good ") + v);
    writeFile(at("good.bin"), good);
    key.sign(at("good.bin"), sigAt("good.bin"), comment(good, v));

    const QByteArray legacy = releaseScript(QStringLiteral("legacy"));
    writeFile(at("legacy.bin"), legacy);
    key.sign(at("legacy.bin"), sigAt("legacy.bin"), comment(legacy, v), true);

    const QByteArray nolen = releaseScript(QStringLiteral("nolen"));
    writeFile(at("nolen.bin"), nolen);
    key.sign(at("nolen.bin"), sigAt("nolen.bin"), QStringLiteral("Korvel_Darev\tversion\t%1").arg(v));

    // A legacy signature over the 64-byte digest: the prehashed signature
    // signs exactly those bytes, so only the algorithm bytes change.
    {
        QByteArray digest(crypto_generichash_BYTES_MAX, 0);
        // A return of 1 means the library was already initialised, so only a negative value is a
        // failure.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium did not start");
        crypto_generichash(reinterpret_cast<unsigned char *>(digest.data()), size_t(digest.size()),
                           reinterpret_cast<const unsigned char *>(nolen.constData()), size_t(nolen.size()), nullptr,
                           0);
        writeFile(at("digest.bin"), digest);
        QList<QByteArray> lines = readFile(sigAt("nolen.bin")).split('\n');
        QByteArray raw = QByteArray::fromBase64(lines[1]);
        // "ED" marks the prehashed form and "Ed" the legacy one. If the minisign tool signed
        // differently by default, the derived file would not be the case it is meant to be, so
        // this stops instead.
        if (raw.left(2) != "ED")
            throw std::runtime_error("nolen.bin was not signed in the prehashed form");
        raw[1] = 'd';
        lines[1] = raw.toBase64();
        writeFile(sigAt("digest.bin"), lines.join('\n'));
    }

    QByteArray big = releaseScript(QStringLiteral("big"));
    // Pads with one long shell comment, so the script still runs. The total is exactly 3000 bytes:
    // the script, 3000 - size - 1 characters and the line break; the progress bar test computes
    // its percentages from it.
    big.append(QByteArray(3000 - big.size() - 1, '#')).append('\n');
    writeFile(at("big.bin"), big);
    key.sign(at("big.bin"), sigAt("big.bin"), comment(big, v));

    QByteArray tampered = good;
    // Flips one bit inside the marker's name near the end: 'r' (0x72) becomes 's' (0x73). The
    // length stays as signed, so a length check alone can't notice it.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] ^ 0x01;
    writeFile(at("tampered.bin"), tampered);
    QFile::copy(sigAt("good.bin"), sigAt("tampered.bin"));

    writeFile(at("truncated.bin"), good.left(good.size() / 2));
    QFile::copy(sigAt("good.bin"), sigAt("truncated.bin"));

    writeFile(at("unsigned.bin"), releaseScript(QStringLiteral("unsigned")));

    const QByteArray oldver = releaseScript(QStringLiteral("old"));
    writeFile(at("oldver.bin"), oldver);
    key.sign(at("oldver.bin"), sigAt("oldver.bin"), comment(oldver, QStringLiteral("2.1")));

    const QByteArray other = releaseScript(QStringLiteral("other"));
    writeFile(at("otherkey.bin"), other);
    otherKey.sign(at("otherkey.bin"), sigAt("otherkey.bin"), comment(other, v));

    const QByteArray noproduct = releaseScript(QStringLiteral("noproduct"));
    writeFile(at("noproduct.bin"), noproduct);
    key.sign(at("noproduct.bin"), sigAt("noproduct.bin"),
             QStringLiteral("Other_App version %1 length %2 platform %3").arg(v).arg(noproduct.size()).arg(own));

    // The signature stays; the comment names the version but is no longer
    // the one the publisher signed.
    writeFile(at("forged.bin"), good);
    QByteArray sig = readFile(sigAt("good.bin"));
    // One added space leaves the words of the comment as they were; what no longer fits is the
    // signature over the comment.
    sig.replace(comment(good, v).toLatin1(), comment(good, v).toLatin1() + " ");
    writeFile(sigAt("forged.bin"), sig);

    writeFile(at("empty.bin"), QByteArray());
    key.sign(at("empty.bin"), sigAt("empty.bin"),
             QStringLiteral("Korvel_Darev version %1 length 0 platform %2").arg(v, own));

    // Both platforms' files of one record, as a publisher lays them out, and
    // the mistakes a publisher can make with them. Each file is a script, so
    // either platform's program can start what it installs here.
    const auto publish = [&](const QString &name, const QByteArray &bytes, const QString &trustedComment) {
        // Takes the name literally, without publishedName, so these files lie at the same places
        // whichever platform runs the tests.
        writeFile(d.filePath(name), bytes);
        key.sign(d.filePath(name), d.filePath(name) + QStringLiteral(".minisig"), trustedComment);
    };
    const auto signedFor = [&](const QByteArray &bytes, const char *platform) {
        const QString first = QStringLiteral("Korvel_Darev version %1 length %2").arg(v).arg(bytes.size());
        // A null platform gives the first form, which ends after the length.
        return platform ? first + QStringLiteral(" platform ") + QString::fromLatin1(platform) : first;
    };
    const QByteArray windowsFile = releaseScript(QStringLiteral("windows ") + v);
    const QByteArray linuxFile = releaseScript(QStringLiteral("linux ") + v);
    // The Windows file at the record's address in the first form, which
    // every Windows copy reads; the Linux file beside it.
    publish(QStringLiteral("both.bin"), windowsFile, signedFor(windowsFile, nullptr));
    publish(QStringLiteral("both.bin.linux-x86_64"), linuxFile, signedFor(linuxFile, "linux-x86_64"));
    // Each platform's file at the other's place.
    publish(QStringLiteral("swapped.bin"), linuxFile, signedFor(linuxFile, "linux-x86_64"));
    publish(QStringLiteral("swapped.bin.linux-x86_64"), windowsFile, signedFor(windowsFile, "windows-x86_64"));
    // A file signed in the first form at the Linux place.
    publish(QStringLiteral("firstform.bin.linux-x86_64"), linuxFile, signedFor(linuxFile, nullptr));
    // The Windows file with the platform named.
    publish(QStringLiteral("named.bin"), windowsFile, signedFor(windowsFile, "windows-x86_64"));
}

// Looks at one level only: a directory is noted as "<dir>" and its content is not compared. A link
// to a file is followed, so its entry holds the target's bytes and permissions. Hidden files are
// included, which makes a stray temporary file visible too.
QMap<QString, Entry> snapshot(const QString &folder)
{
    QMap<QString, Entry> out;
    const auto infos = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &fi : infos) {
        Entry e;
        e.perms = int(fi.permissions());
        if (fi.isDir())
            e.bytes = "<dir>";
        else
            e.bytes = readFile(fi.filePath());
        out.insert(fi.fileName(), e);
    }
    return out;
}

// Qt's permission flags use one hex digit per class of user, so base 16 reads much like a file
// mode. A directory shows as 5 bytes, the length of "<dir>".
QString describe(const QMap<QString, Entry> &s)
{
    QStringList parts;
    for (auto it = s.begin(); it != s.end(); ++it)
        parts << QStringLiteral("%1(%2 bytes, perms %3)")
                     .arg(it.key())
                     .arg(it.value().bytes.size())
                     .arg(it.value().perms, 0, 16);
    return parts.join(QStringLiteral(", "));
}

void ensureApp()
{
    if (QCoreApplication::instance())
        return;
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    // A value already set is kept, so the tests can also be run on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and uses argv for its whole life, hence static
    // storage.
    static int argc = 1;
    static char name[] = "update_tests";
    static char *argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own global objects are gone before a
    // static application object would be, and its children need them.
    static QApplication *app = new QApplication(argc, argv);
    Q_UNUSED(app);
}

// The condition is looked at before the clock, so it gets a last look after the final pause, and
// one that already holds succeeds even with `ms` at 0. It may be called many times. The short
// sleep keeps the loop from using a whole processor.
bool waitFor(const std::function<bool()> &cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

bool waitForMarker(const QString &path, int ms)
{
    // A new QFileInfo for each look, because one object would remember the first answer. The size
    // of a missing file is 0, so missing and still empty both mean "wait on".
    return waitFor([&] { return QFileInfo(path).size() > 0; }, ms);
}

} // namespace updtest
