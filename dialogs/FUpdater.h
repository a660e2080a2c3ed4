// The update window: a progress bar while a newer release is downloaded, then
// the signature check, the swap of the executables and the start of the new
// one.
//
// Created by the main window's update check during start-up (owner: the main
// window), shown before StartWork runs; at most one exists. GUI thread; the
// download itself runs on HttpClient's worker thread.
#pragma once

#include "dialogs/HttpClient.h"
#include "dialogs/Update.h"

#include <QDialog>

class QProgressBar;

namespace updater_texts {
inline constexpr const char *StoredCaption = "Güncelleniyor...";
inline constexpr const char *Downloading = "Yeni versiyon indiriliyor...";
} // namespace updater_texts

class TUpdater : public QDialog {
    Q_OBJECT
public:
    explicit TUpdater(QWidget *owner = nullptr);
    ~TUpdater() override;

    QProgressBar *ProgressBar1 = nullptr;
    // The address of the new executable; its signature lies at url + ".minisig".
    QString url;
    // The version the release record names; the signature must name it too.
    double version = 0;
    // The publisher's key (minisign public key text).
    QString publicKey = update::publisherKeyText();
    // Where the swap happens; the running program's folder unless a test says.
    update::Paths paths = update::Paths::ofRunningProgram();

    // Fetches the signature, then the executable into "Downloaded.exe",
    // checks it, swaps it in and starts it. Any failure leaves the running
    // program in place, deletes a "Downloaded.exe" it wrote, and closes the
    // window; installed() then stays false and start-up goes on.
    void StartWork();
    // Progress of the HTTP client: sets the bar to count x 100 div length,
    // except for a chunked transfer or an unknown length.
    void DownloadWork(update::HttpClient *ASender, update::HttpClient::WorkMode AWorkMode,
                      qint64 AWorkCount);

    // True after StartWork put the new release in place and started it: the
    // program must end.
    bool installed() const { return m_installed; }
    // Why the last StartWork did not install, for tests; never shown.
    const QString &failure() const { return m_failure; }

    // Closing the window (its close button or Esc) during the download
    // cancels the update.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    update::HttpClient *m_client = nullptr;  // only while StartWork runs
    bool m_installed = false;
    QString m_failure;
};

// The value the bar takes for a progress report, or nothing when the bar is
// left alone (chunked transfer, no or zero length announced).
std::optional<qint64> progressValue(const update::ResponseInfo &response, qint64 workCount);
