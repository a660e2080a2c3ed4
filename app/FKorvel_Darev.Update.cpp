// Step 4 of start-up: the update check against the release record, and the
// update step with its window when a newer release is recorded.
#include "app/FKorvel_Darev.h"
#include "dialogs/FUpdater.h"
#include "store/Statements.h"

bool TKorvel_Darev::UpdateCheck() {
    double recorded = 0;
    QString appurl;
    try {
        UniQuery2.close();
        UniQuery2.setSQL(QString::fromLatin1(store::sql::Release));
        UniQuery2.open();
        // No release row reads as version 0: no update.
        if (!UniQuery2.eof()) {
            recorded = UniQuery2.field(QStringLiteral("AppVersion")).asFloat();
            appurl = UniQuery2.field(QStringLiteral("appurl")).asString();
        }
    } catch (const std::exception &) {
        // A release record that can't be read is no reason to stop the
        // current version; the later steps report a lost connection.
        return false;
    }
    if (!(recorded > AppVer))
        return false;

    auto *Updater = new TUpdater(this);
    Updater->setWindowTitle(QString::fromUtf8(updater_texts::Downloading));
    Updater->url = appurl;
    Updater->version = recorded;
    Updater->show();
    Updater->StartWork();
    return Updater->installed();
}
