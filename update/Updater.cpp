#include "update/Updater.h"

#include "store/Permissions.h"
#include "update/Minisign.h"
#include "update/ReleaseCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace update {

namespace {

// The new program starts as the listener's double-click would start it: on
// Windows through the shell, which also honours its manifest and any
// compatibility settings, elsewhere as a detached process.
void startProgram(const QString &program)
{
#ifdef Q_OS_WIN
    ShellExecuteW(nullptr, L"OPEN", reinterpret_cast<const wchar_t *>(program.utf16()), nullptr, nullptr,
                  SW_SHOWNORMAL);
#else
    QProcess::startDetached(program, {});
#endif
}

} // namespace

Updater::Updater(QObject *parent) : QObject(parent) {}

namespace {

// True when the file at `path` holds exactly `bytes`.
bool holdsExactly(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.size() != bytes.size() || !f.open(QIODevice::ReadOnly))
        return false;
    return f.readAll() == bytes;
}

} // namespace

void Updater::abort()
{
    if (m_client)
        m_client->abort();
}

bool Updater::run()
{
    m_failure.clear();
    HttpClient client;
    m_client = &client;
    client.caFile = caFile;
    client.limits = limits;
    const Paths p = paths; // the program's name, taken before the download
    bool wroteDownload = false;
    bool installed = false;
    try {
        // Another local user who can write to the program's folder could
        // swap the program or the download between our check and the
        // renames, and the next start would run his file: such a folder is
        // left alone, as the settings file is refused under the same rule.
        const QString folder = QFileInfo(p.program).absolutePath();
        if (store::othersCanChange(folder) || store::othersCanChange(p.program))
            throw DownloadError("others can change the program's folder");
        // A "Downloaded.exe" left from an earlier attempt is of no use,
        // whatever follows.
        removeDownload(p.downloaded);
        // Without the publisher's key no download could ever be trusted.
        const QByteArray keyText = publicKey.toLatin1();
        if (!minisign::parsePublicKey(std::string_view(keyText.constData(), size_t(keyText.size()))))
            throw DownloadError("no publisher key");
        const QString address = releaseUrlFor(url, platform);
        if (address.isEmpty())
            throw DownloadError("the release address names no file for this platform");
        // The signature first: it says whether the executable is worth
        // fetching and how long it is. The bar follows the executable only.
        const QByteArray sigText = client.get(address + QLatin1String(SignatureSuffix), MaxSignatureBytes);
        QString why;
        const auto entitled = checkSignature(publicKey, sigText, version, platform, &why);
        if (!entitled)
            throw DownloadError(why.toStdString());

        connect(&client, &HttpClient::bodyProgress, this, &Updater::progress);
        const QByteArray body = client.get(address, entitled->maxBytes);
        // A release built with a stale own version would find the same
        // record at its first start, install itself again and restart for
        // ever: the program that runs is never installed over itself.
        if (holdsExactly(p.program, body))
            throw DownloadError("the release is the running program");

        if (!writeDownload(p, body, &why))
            throw DownloadError(why.toStdString());
        wroteDownload = true;

        if (!checkBody(*entitled, body, &why))
            throw DownloadError(why.toStdString());

        wroteDownload = false; // from here swapIn owns the file
        switch (swapIn(p)) {
        case SwapResult::Installed:
            break;
        case SwapResult::ParkFailed:
            throw DownloadError("cannot park the running program");
        case SwapResult::PlaceFailed:
        case SwapResult::Broken:
            throw DownloadError("cannot put the new program in place");
        }
        // The new program runs on its own; whether it started is not ours
        // to wait for, and it is in place for the next start either way.
        startProgram(p.program);
        installed = true;
    } catch (const std::exception &e) {
        m_failure = QString::fromStdString(e.what());
        if (wroteDownload)
            QFile::remove(p.downloaded);
    }
    m_client = nullptr;
    return installed;
}

} // namespace update
