#include "update/Updater.h"

#include "update/Minisign.h"
#include "update/ReleaseCheck.h"

#include <QFile>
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
        // A "Downloaded.exe" left from an earlier attempt is of no use,
        // whatever follows.
        removeDownload(p.downloaded);
        // Without the publisher's key no download could ever be trusted.
        const QByteArray keyText = publicKey.toLatin1();
        if (!minisign::parsePublicKey(std::string_view(keyText.constData(), size_t(keyText.size()))))
            throw DownloadError("no publisher key");
        // The signature first: it says whether the executable is worth
        // fetching and how long it is. The bar follows the executable only.
        const QByteArray sigText = client.get(url + QLatin1String(SignatureSuffix), MaxSignatureBytes);
        QString why;
        const auto entitled = checkSignature(publicKey, sigText, version, &why);
        if (!entitled)
            throw DownloadError(why.toStdString());

        connect(&client, &HttpClient::bodyProgress, this, &Updater::progress);
        const QByteArray body = client.get(url, entitled->maxBytes);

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
