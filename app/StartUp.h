// The main window's start-up, step by step in this order:
//   1. a completed update's leftover "eski.dat" goes (outcome ignored; a
//      portable copy only);
//   2. the own version, 2.0;
//   3. the database connection opens (missing settings: the settings window
//      first, cancelled ends with 1; a wait of more than 2 s shows the
//      connecting window, cancelled is a failed connection);
//   4. a newer release is installed (that ends the program); an installed
//      copy (store/Files.h) only tells the listener, once, and goes on;
//   5. a new listener signs up (no "Favlist.lst"; cancelled ends it);
//   6.-8. the application title, the caption "Korvel - Vavur v2", the place;
//   9. the guarded block: the favourites file, the catalogue into the
//      station lists and the favourites tab, the radio.
// The connection opened in step 3 is closed once the catalogue is read (the
// sign-up's statements run on it before): the running program holds none.
// A failure in steps 3 to 8 escapes run() (main shows it and exits with 1);
// one in the guarded block is told as "İnternet bağlantınızı kontrol ediniz."
// and the program ends with 0.
//
// Owns nothing beyond one run: it works on the window's parts handed to it.
// Called by: MainWindow::startUp, from main() before the event loop.
// Thread: GUI thread.
#pragma once

#include "store/Catalogue.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class Favourites;
class QWidget;
class WindowPlacement;

namespace store {
class Connection;
}

class StartUp {
public:
    static constexpr double OwnVersion = 2.0;

    // What the steps work on; all of it belongs to the main window.
    struct Parts {
        QWidget &window;
        double &version;
        store::Connection &db;
        Favourites &favourites;
        WindowPlacement &placement;
        // Fills the station lists (all stations shown, search results hidden)
        // with the catalogue.
        std::function<void(const std::vector<store::Station> &)> showCatalogue;
        std::function<void()> createRadio;
    };

    explicit StartUp(const Parts &parts) : m(parts) {}

    // An exit status when the program must end without running the event
    // loop (settings window cancelled: 1; sign-up cancelled: 0; update
    // installed: 0; guarded block failed: 0 after its message); std::nullopt
    // to show the window and run.
    std::optional<int> run();

private:
    // True when a newer release was installed and started.
    bool installNewerRelease();
    // Tells an installed copy's listener of a newer release, once for each.
    void announceNewerRelease(double version);
    // False when the listener cancelled the sign-up.
    bool signUpOnFirstUse();
    void loadStations();

    Parts m;
};

// The caption's version text: shortest general form, at most 15 significant
// digits, no grouping, ASCII digits and "." on every locale.
QString versionText(double v);
