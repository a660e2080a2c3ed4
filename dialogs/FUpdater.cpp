#include "dialogs/FUpdater.h"

#include <QCloseEvent>
#include <QFile>
#include <QProcess>
#include <QProgressBar>

#include <algorithm>
#include <climits>
#include <limits>

TUpdater::TUpdater(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("Updater"));
    setWindowTitle(QString::fromUtf8(updater_texts::StoredCaption));
    setFixedSize(262, 20);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(0, 0, 262, 20);
    ProgressBar1->setOrientation(Qt::Horizontal);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
}

TUpdater::~TUpdater() = default;

std::optional<qint64> progressValue(const update::ResponseInfo &response, qint64 workCount) {
    if (response.TransferEncoding.toLower().contains(QLatin1String("chunked")))
        return std::nullopt;
    if (response.ContentLength <= 0)
        return std::nullopt;
    // Counts stay far below this with the body cap; the guard keeps the
    // product inside 64 bits for any input.
    if (workCount > std::numeric_limits<qint64>::max() / 100 || workCount < std::numeric_limits<qint64>::min() / 100)
        return std::nullopt;
    return workCount * 100 / response.ContentLength;
}

void TUpdater::DownloadWork(update::HttpClient *ASender, update::HttpClient::WorkMode,
                            qint64 AWorkCount) {
    if (const auto v = progressValue(ASender->Response(), AWorkCount))
        ProgressBar1->setValue(int(std::clamp<qint64>(*v, INT_MIN, INT_MAX)));
}

void TUpdater::closeEvent(QCloseEvent *e) {
    if (m_client)
        m_client->abort();
    QDialog::closeEvent(e);
}

void TUpdater::reject() {
    if (m_client)
        m_client->abort();
    QDialog::reject();
}

void TUpdater::StartWork() {
    m_installed = false;
    m_failure.clear();
    update::HttpClient client;
    m_client = &client;
    connect(&client, &update::HttpClient::OnWork, this, &TUpdater::DownloadWork);
    const update::Paths p = paths;  // the program's name, taken before the download
    bool wroteDownload = false;
    try {
        // Without the publisher's key no download could ever be trusted.
        const QByteArray keyText = publicKey.toLatin1();
        if (!minisign::parsePublicKey(std::string_view(keyText.constData(), size_t(keyText.size()))))
            throw update::DownloadError("no publisher key");
        // The signature first: it says whether the executable is worth
        // fetching and how long it may be.
        const QByteArray sigText =
            client.Get(url + QLatin1String(update::SignatureSuffix), update::MaxSignatureBytes);
        QString why;
        const auto entitled = update::checkSignature(publicKey, sigText, version, &why);
        if (!entitled)
            throw update::DownloadError(why.toStdString());

        const QByteArray body = client.Get(url, entitled->maxBytes);

        QFile out(p.downloaded);
        wroteDownload = true;
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(body) != body.size() || !out.flush()) {
            throw update::DownloadError(("cannot write " + p.downloaded + ": " + out.errorString())
                                            .toStdString());
        }
        out.close();
        if (out.error() != QFileDevice::NoError)
            throw update::DownloadError(out.errorString().toStdString());

        if (!update::checkBody(*entitled, body, &why))
            throw update::DownloadError(why.toStdString());

        wroteDownload = false;  // from here swapIn owns the file
        switch (update::swapIn(p)) {
        case update::SwapResult::Installed:
            break;
        case update::SwapResult::NotExecutable:
            throw update::DownloadError("cannot make the download executable");
        case update::SwapResult::ParkFailed:
            throw update::DownloadError("cannot park the running program");
        case update::SwapResult::PlaceFailed:
        case update::SwapResult::Broken:
            throw update::DownloadError("cannot put the new program in place");
        }
        // The new program runs on its own; whether it started is not ours
        // to wait for, and it is in place for the next start either way.
        QProcess::startDetached(p.program, {});
        m_installed = true;
    } catch (const std::exception &e) {
        m_failure = QString::fromStdString(e.what());
        if (wroteDownload)
            QFile::remove(p.downloaded);
    }
    m_client = nullptr;
    if (!m_installed)
        close();
}
