// Program entry of Korvel Vavur: the command line (answered before anything
// needs a display), the application object, the main window's start-up and
// the event loop. Exit status 1 only when start-up fails before
// its guarded block (connection, sign-up gate, caption or placement); every
// other end is 0, but 2 for an argument the program does not know.
// Thread: the GUI thread; the process's only thread of its own.
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/Texts.h"

#include "dialogs/ConnectErrors.h"
#include "store/Database.h"
#include "ui/MessageBox.h"
#include "ui/Style.h"

#include <exception>

static void startupFailed(const QString &message) { ui::errorMessage(QString::fromUtf8(texts::ErrorTitle), message); }

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = commandline::answer(argc, argv, stdout, stderr))
        return *status;
    Application app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
    QCoreApplication::setApplicationName(QStringLiteral("Vavur"));
    // The window class stays the application name (the desktop entry's
    // StartupWMClass); the id names the entry on Wayland and to the portal.
    QGuiApplication::setDesktopFileName(QStringLiteral(VAVUR_APP_ID));
    QApplication::setWindowIcon(ui::appIcon());

    MainWindow window;
    std::optional<int> status;
    try {
        status = window.startUp();
    } catch (const store::DbError &e) {
        // What happened and what to check, above the server's own words.
        startupFailed(connecterrors::describe(e));
        return 1;
    } catch (const std::exception &e) {
        startupFailed(QString::fromUtf8(e.what()));
        return 1;
    } catch (...) {
        startupFailed(QStringLiteral("Unknown error"));
        return 1;
    }
    if (status)
        return *status;
    window.show();
    return app.exec();
}
