#include "app/StartUp.h"

#include "app/Favourites.h"
#include "app/Texts.h"
#include "app/WindowPlacement.h"
#include "dialogs/ConnectingWindow.h"
#include "dialogs/SettingsDialog.h"
#include "dialogs/SignUpDialog.h"
#include "dialogs/UpdateWindow.h"
#include "store/Database.h"
#include "store/Files.h"
#include "store/Releases.h"
#include "store/Settings.h"
#include "ui/MessageBox.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QWidget>
#include <memory>

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

} // namespace

QString versionText(double v)
{
    // Not the listener's locale: Arabic and Persian ones write other digits.
    QLocale l = QLocale::c();
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l.toString(v, 'g', 15);
}

std::optional<int> StartUp::run()
{
    // What a completed self-update left behind; a file that stays is harmless.
    // An installed copy never updated itself, and its folder is not ours.
    const QString parked = store::files::besideProgram(store::files::Parked);
    if (!store::files::installed() && QFileInfo::exists(parked))
        QFile::remove(parked);

    m.version = OwnVersion;

    // From here to the guarded block a failure escapes to main: error box,
    // exit status 1. A first run without settings asks for them instead;
    // cancelled, it ends as a failed start does.
    store::DbSettings settings = store::loadDbSettings();
    if (store::dbSettingsMissing(settings)) {
        SettingsDialog dialog(true, &m.window);
        if (dialog.exec() != QDialog::Accepted)
            return 1;
        settings = store::loadDbSettings();
    }
    m.db.setSettings(settings);
    openShowingProgress(m.db, store::Connection::StartUpConnectTimeoutSeconds, &m.window);

    // An installed update and a cancelled sign-up both end the program.
    if (installNewerRelease())
        return 0;
    if (!signUpOnFirstUse())
        return 0;

    // Not Qt's display name: the platform would append that to every caption.
    ui::setApplicationTitle(u8(texts::AppTitle));
    m.window.setWindowTitle(u8(texts::CaptionPrefix) + versionText(m.version));
    m.placement.place();

    // The guarded block: whatever fails in it, the listener is told to check
    // the connection and the program ends normally.
    try {
        loadStations();
        m.createRadio();
    } catch (...) {
        ui::plainMessage(u8(texts::CheckConnectionMsg));
        return 0;
    }
    return std::nullopt;
}

bool StartUp::installNewerRelease()
{
    store::ReleaseRecord release;
    try {
        release = store::readReleaseRecord(m.db);
    } catch (const std::exception &) {
        // A release record that can't be read is no reason to stop the
        // current version; the later steps report a lost connection.
        return false;
    }
    // No release row reads as version 0: no update.
    if (!(release.version > m.version))
        return false;
    // The package manager owns an installed program: replacing it here would
    // leave the package's files behind the package manager's back.
    if (store::files::installed()) {
        announceNewerRelease(release.version);
        return false;
    }

    auto *window = new UpdateWindow(&m.window);
    window->setWindowTitle(u8(update_texts::Downloading));
    window->url = release.url;
    window->version = release.version;
    window->show();
    window->downloadAndInstall();
    return window->installed();
}

void StartUp::announceNewerRelease(double version)
{
    // Once for each release: the listener is told, not nagged at every start.
    const QString file = store::files::listenerFile(store::files::AnnouncedRelease);
    const QByteArray text = versionText(version).toLatin1();
    QFile announced(file);
    if (announced.open(QIODevice::ReadOnly) && announced.readAll().trimmed() == text)
        return;
    announced.close();
    ui::plainMessage(u8(texts::NewerReleaseByPackage).arg(QString::fromLatin1(text)));
    // Not written: told again at the next start, which is no harm.
    QFile record(file);
    if (record.open(QIODevice::WriteOnly | QIODevice::Truncate))
        record.write(text + '\n');
}

bool StartUp::signUpOnFirstUse()
{
    if (QFileInfo::exists(store::files::listenerFile(store::files::Favourites)))
        return true;
    auto dialog = std::make_unique<SignUpDialog>(&m.db, &m.window);
    // Cancelled ends the program; the dialog has written nothing then.
    return dialog->exec() != SignUpDialog::Cancelled;
}

void StartUp::loadStations()
{
    // The favourites first: a station is looked up among them as it is shown.
    m.favourites.load();
    const std::vector<store::Station> stations = store::readCatalogue(m.db);
    // The catalogue is the start-up's last statement. A running program holds
    // no connection: the server's connection limit then bounds the listeners
    // starting at one moment, not those listening; the favourites command
    // opens one for its upload (Favourites::toggle).
    m.db.close();
    m.showCatalogue(stations);
    m.favourites.showAmong(stations);
}
