// The main window as start-up leaves it, for the favourites command: a
// temporary program folder with "Favlist.lst", the catalogue in the database
// and in the station lists, the favourites list read from the file, the favourites
// tab built from both, and the connection open with the program's login.
// Thread: the test's (GUI) thread.
#pragma once

#include "ListFiles.h"
#include "TestDb.h"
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
    w.m_favourites = store::TextList();
    const QString file = store::files::besideProgram(store::files::Favourites);
    if (QFileInfo::exists(file))
        w.m_favourites.loadFromFile(file);
    for (const Station &s : catalogue) {
        w.m_allStations->addItem(s.name, s.id, 0);
        w.m_searchResults->addItem(s.name, s.id, 0, true);
        if (w.m_favourites.indexOf(s.name) >= 0)
            w.m_favouriteStations->addItem(s.name, s.id, 2);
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
        window->m_db.setSettings(vavurtest::appDbSettings());
        window->m_db.open();
    }

    StationList *tree(int tab) const
    {
        return tab == 0 ? window->m_allStations : tab == 1 ? window->m_searchResults : window->m_favouriteStations;
    }

    // Makes `tab` active and selects the nth item named `name` in its list,
    // or nothing.
    void select(int tab, const char *name, int nth = 0)
    {
        window->m_tabs->setCurrentIndex(tab);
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
        for (int r = 0; r < window->m_favouriteStations->count(); ++r)
            l << window->m_favouriteStations->itemText(r);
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
