// The window tests' one way to the main window's private parts: what no
// widget shows (the database connection, the catalogue's addresses, the
// favourites list in memory). Controls are found by their object names
// (app/MainWindowLayout.h) with apptest::control.
// Thread: the test's (GUI) thread.
#pragma once

#include "app/Favourites.h"
#include "app/MainWindow.h"

struct MainWindow::TestAccess {
    static store::Connection &db(MainWindow &w) { return w.m_db; }
    static const store::TextList &stationNames(const MainWindow &w) { return w.m_stationNames; }
    static const store::TextList &stationUrls(const MainWindow &w) { return w.m_stationUrls; }
    static Favourites &favourites(MainWindow &w) { return *w.m_favourites; }
};
