// Helpers for the main window's tests: one application object per test
// program, the window's controls by object name, and a watcher that answers
// the modal message boxes the window shows, remembering what they said.
#pragma once

#include "app/Application.h"
#include "app/MainWindowLayout.h"
#include "app/StationList.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <vector>

namespace apptest {

// The test program's application object (created on first use).
inline Application &app()
{
    static int argc = 1;
    static char name[] = "vavur-app-test";
    static char *argv[] = {name, nullptr};
    static auto *a = [] {
        auto *created = new Application(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
        QCoreApplication::setApplicationName(QStringLiteral("Vavur"));
        // The window keeps the listener's volume and last station in the
        // user's settings folder: each test program keeps a folder of its
        // own, so that neither the listener's settings nor another test's
        // reach it (the database settings come from the environment).
        static QTemporaryDir config;
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
        return created;
    }();
    return *a;
}

// The control of `window` with object name `name` (layout::…), as the style
// sheet and the accessibility tree find it; null when there is none.
// A control that is missing ends the test program at once.
template <class T>
T *control(QWidget &window, const char *name)
{
    T *found = window.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("the window has no control named %s of the expected kind", name);
    return found;
}

// The main window's controls, each found by its object name.
struct WindowControls {
    QTabWidget *tabs;
    QWidget *allStationsPage, *searchPage, *favouritesPage;
    StationList *allStations, *searchResults, *favouriteStations;
    QFrame *searchBar, *bottomBar;
    QLineEdit *searchBox;
    QLabel *statusLabel, *nowPlayingLabel;
    QToolButton *infoButton, *favouritesButton, *playPauseButton;
};

inline WindowControls controlsOf(QWidget &w)
{
    using namespace layout;
    return {control<QTabWidget>(w, Tabs),
            control<QWidget>(w, AllStationsPage),
            control<QWidget>(w, SearchPage),
            control<QWidget>(w, FavouritesPage),
            control<StationList>(w, AllStations),
            control<StationList>(w, SearchResults),
            control<StationList>(w, FavouriteStations),
            control<QFrame>(w, SearchBar),
            control<QFrame>(w, BottomBar),
            control<QLineEdit>(w, SearchBox),
            control<QLabel>(w, StatusLabel),
            control<QLabel>(w, NowPlayingLabel),
            control<QToolButton>(w, InfoButton),
            control<QToolButton>(w, FavouritesButton),
            control<QToolButton>(w, PlayPauseButton)};
}

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    int buttonCount;
    // The text is drawn as markup (Qt's own rule for a box's text format).
    bool rich;
};

// While alive, closes every message box that becomes the active modal window
// by clicking its OK button, and records it.
class BoxWatcher {
public:
    BoxWatcher()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                            int(box->buttons().size()),
                            box->textFormat() == Qt::RichText
                                || (box->textFormat() == Qt::AutoText && Qt::mightBeRichText(box->text()))});
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        });
        m_timer.start();
    }
    std::vector<SeenBox> seen;

private:
    QTimer m_timer;
};

} // namespace apptest
