// A fixture for tests that drive the real main window against the test
// database: a program folder of the test's own whose favourites file names
// the test listener, fresh tables, and the window started and shown as the
// program does it. Closing it at the end releases the radio and its stream.
#pragma once

#include "AppTestSupport.h"
#include "TestDb.h"
#include "app/MainWindow.h"
#include "app/StationList.h"
#include "store/Files.h"
#include "store/ListeningSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace apptest {

class WindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        store::files::setAppDirForTesting(m_dir.path());
        QFile fav(m_dir.filePath(QStringLiteral("Favlist.lst")));
        ASSERT_TRUE(fav.open(QIODevice::WriteOnly));
        fav.write("dinleyici@example.com\r\n");
        fav.close();
        m_db.resetTables();
        // The volume and last station of an earlier test stay with it.
        QFile::remove(store::listeningSettingsFilePath());
    }
    void TearDown() override
    {
        closeWindow();
        store::files::setAppDirForTesting(QString());
    }

    // Starts the window on the catalogue as it stands and shows it.
    MainWindow &start()
    {
        m_window = std::make_unique<MainWindow>();
        const std::optional<int> status = m_window->startUp();
        EXPECT_FALSE(status.has_value());
        EXPECT_NE(m_window->radio(), nullptr);
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        return *m_window;
    }

    // Closes the window as the listener does, then deletes it.
    void closeWindow()
    {
        if (m_window)
            m_window->close();
        m_window.reset();
    }

    // A double-click on the item at `row`, as the mouse gives it.
    static void doubleClick(StationList *list, int row)
    {
        const QRect r = list->visualRect(list->model()->index(row, 0));
        ASSERT_TRUE(r.isValid()) << "row " << row << " is not shown";
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }

    QTemporaryDir m_dir;
    vavurtest::TestDb m_db;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace apptest
