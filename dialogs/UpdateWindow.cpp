#include "dialogs/UpdateWindow.h"

#include "update/Updater.h"

#include <QCloseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>
#include <climits>
#include <limits>

UpdateWindow::UpdateWindow(QWidget *owner)
    // A window of its own with the usual title-bar buttons: it is the only
    // one on screen during the update. Its size stays fixed all the same.
    : QDialog(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Updater"));
    setWindowTitle(QString::fromUtf8(update_texts::StoredCaption));
    setFixedSize(262, 20);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar1"));
    m_progressBar->setGeometry(0, 0, 262, 20);
    m_progressBar->setOrientation(Qt::Horizontal);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
}

UpdateWindow::~UpdateWindow() = default;

std::optional<qint64> progressValue(const update::ResponseInfo &response, qint64 workCount)
{
    if (response.transferEncoding.toLower().contains(QLatin1String("chunked")))
        return std::nullopt;
    if (response.contentLength <= 0)
        return std::nullopt;
    // Counts stay far below this with the body cap; the guard keeps the
    // product inside 64 bits for any input.
    if (workCount > std::numeric_limits<qint64>::max() / 100 || workCount < std::numeric_limits<qint64>::min() / 100)
        return std::nullopt;
    return workCount * 100 / response.contentLength;
}

void UpdateWindow::showProgress(update::HttpClient *client, update::HttpClient::WorkMode, qint64 count)
{
    if (const auto v = progressValue(client->response(), count))
        m_progressBar->setValue(int(std::clamp<qint64>(*v, INT_MIN, INT_MAX)));
}

void UpdateWindow::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Centred on the screen, not on the owner: the main window is neither
    // shown nor placed while the update runs.
    if (!e->spontaneous()) {
        if (const QScreen *s = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(s->availableGeometry().center());
            move(frame.topLeft());
        }
    }
}

void UpdateWindow::closeEvent(QCloseEvent *e)
{
    if (m_updater)
        m_updater->abort();
    QDialog::closeEvent(e);
}

void UpdateWindow::reject()
{
    if (m_updater)
        m_updater->abort();
    QDialog::reject();
}

void UpdateWindow::downloadAndInstall()
{
    m_installed = false;
    m_failure.clear();
    update::Updater updater;
    updater.url = url;
    updater.version = version;
    updater.publicKey = publicKey;
    updater.paths = paths;
    updater.limits = limits;
    connect(&updater, &update::Updater::progress, this, &UpdateWindow::showProgress);
    m_updater = &updater;
    m_installed = updater.run();
    m_updater = nullptr;
    m_failure = updater.failure();
    if (!m_installed)
        close();
}
