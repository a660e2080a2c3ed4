// The update window: a progress bar while the updater (update/Updater.h)
// fetches, checks and installs a newer release.
//
// Created by the main window's update check during start-up (owner: the main
// window), shown before downloadAndInstall runs; at most one exists. GUI
// thread; the download itself runs on HttpClient's worker thread.
#pragma once

#include "update/HttpClient.h"
#include "update/Installer.h"
#include "update/ReleaseCheck.h"

#include <QDialog>
#include <optional>

class QProgressBar;
namespace update {
class Updater;
}

namespace update_texts {
inline constexpr const char *StoredCaption = "Güncelleniyor...";
inline constexpr const char *Downloading = "Yeni versiyon indiriliyor...";
} // namespace update_texts

class UpdateWindow : public QDialog {
    Q_OBJECT
public:
    explicit UpdateWindow(QWidget *owner = nullptr);
    ~UpdateWindow() override;

    QProgressBar *m_progressBar = nullptr;
    // What the updater is given (see update::Updater).
    QString url;
    double version = 0;
    QString publicKey = update::publisherKeyText();
    update::Paths paths = update::Paths::ofRunningProgram();
    update::HttpClient::Limits limits = update::HttpClient::Limits::fromEnvironment();

    // Runs the updater with the values above, the bar following the
    // executable's download (not its signature's); closes the window unless
    // the new release was installed.
    void downloadAndInstall();
    // Progress of the HTTP client: sets the bar to count x 100 div length,
    // except for a chunked transfer or an unknown length.
    void showProgress(update::HttpClient *client, update::HttpClient::WorkMode mode, qint64 count);

    // True after downloadAndInstall put the new release in place and started
    // it: the program must end.
    bool installed() const { return m_installed; }
    // Why the last downloadAndInstall did not install, for tests; never shown.
    const QString &failure() const { return m_failure; }

    // Closing the window (its close button or Esc) during the download
    // cancels the update.
    void reject() override;

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    update::Updater *m_updater = nullptr; // only while downloadAndInstall runs
    bool m_installed = false;
    QString m_failure;
};

// The value the bar takes for a progress report, or nothing when the bar is
// left alone (chunked transfer, no or zero length announced).
std::optional<qint64> progressValue(const update::ResponseInfo &response, qint64 workCount);
