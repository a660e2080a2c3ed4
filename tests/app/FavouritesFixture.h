// The main window as start-up leaves it, for the favourites command: a
// temporary program folder with "Favlist.lst", the catalogue in the database
// and in the station lists, the favourites list read from the file, the favourites
// tab built from both, and the connection's settings those of the program's
// login (closed, as start-up leaves it).
// Thread: the test's (GUI) thread.
#pragma once

#include "AppTestSupport.h"
#include "ListFiles.h"
#include "TestDb.h"
#include "WindowTestAccess.h"
#include "app/MainWindow.h"
#include "store/Files.h"
#include "store/TextList.h"

#include <QFile>
#include <QFileInfo>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace favtest {

struct Station {
    QString name;
    int id;
};

// What start-up leaves in the window for this catalogue and the file in the
// program folder; the search tab shows every station (as after a search).
inline void setUpLikeStartUp(MainWindow &w, const std::vector<Station> &catalogue)
{
    Favourites &favourites = MainWindow::TestAccess::favourites(w);
    favourites.load();
    const apptest::WindowControls c = apptest::controlsOf(w);
    for (const Station &s : catalogue) {
        c.allStations->addItem(s.name, s.id, 0);
        c.searchResults->addItem(s.name, s.id, 0, true);
        if (favourites.list().indexOf(s.name) >= 0)
            c.favouriteStations->addItem(s.name, s.id, 2);
    }
}

class FavouritesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        store::files::setAppDirForTesting(m_dir.path());
        db.resetTables();
        for (const char *name : {"Radyo Şimşek", "Kral FM", "İstanbul Türkü", "Kral FM", "Akustik"})
            m_catalogue.push_back({u8(name), int(db.addStation(u8(name), QStringLiteral("http://127.0.0.1:9/x")))});
    }
    void TearDown() override
    {
        window.reset();
        store::files::setAppDirForTesting(QString());
    }

    QString tempDir() const { return m_dir.path(); }
    QString favouritesPath() const { return store::files::besideProgram(store::files::Favourites); }
    FileStamp stamp() const { return stampOf(favouritesPath()); }

    void writeFavourites(const QStringList &l, store::TextEncoding e)
    {
        QFile f(favouritesPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(expectedBytes(l, e));
    }

    void startWindow()
    {
        window = std::make_unique<MainWindow>();
        setUpLikeStartUp(*window, m_catalogue);
        // As start-up leaves it: the settings known, the connection closed.
        MainWindow::TestAccess::db(*window).setSettings(vavurtest::appDbSettings());
    }

    // The window's controls, by their object names.
    apptest::WindowControls controls() const { return apptest::controlsOf(*window); }

    StationList *tree(int tab) const
    {
        return tab == 0 ? controls().allStations : tab == 1 ? controls().searchResults : controls().favouriteStations;
    }

    // Makes `tab` active and selects the nth item named `name` in its list,
    // or nothing.
    void select(int tab, const char *name, int nth = 0)
    {
        controls().tabs->setCurrentIndex(tab);
        StationList *t = tree(tab);
        int row = -1;
        for (int r = 0, seen = 0; name && r < t->count(); ++r)
            if (t->itemText(r) == u8(name) && seen++ == nth)
                row = r;
        ASSERT_TRUE(!name || row >= 0) << name << " is not in tab " << tab;
        t->selectRow(row);
        ASSERT_EQ(t->selectedRow(), row);
    }

    QStringList favTab() const
    {
        QStringList l;
        for (int r = 0; r < controls().favouriteStations->count(); ++r)
            l << controls().favouriteStations->itemText(r);
        return l;
    }

    bool isStationId(const QString &name, int id) const
    {
        for (const Station &s : m_catalogue)
            if (s.name == name && s.id == id)
                return true;
        return false;
    }

    vavurtest::TestDb db;
    std::unique_ptr<MainWindow> window;

private:
    QTemporaryDir m_dir;
    std::vector<Station> m_catalogue;
};

} // namespace favtest
