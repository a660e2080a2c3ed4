// The listener's favourites.
//
// Owns: the one list of them in memory (line 0: the listener's e-mail
// address, then one station name a line, as "Favlist.lst" holds them), and
// keeps in step with it the file "Favlist.lst" (beside the program, or in the
// listener's data folder when installed: store/Files.h), the rows of
// the favourites tab, the heart on its stations in the other two tabs and the listener's row in the database (keyed by line 0,
// replaced by the whole list on every use of the command). Also the caption of
// the favourites button, which follows the active tab, and the keep-alive
// check of the connection before each upload. The connection is open only
// while a command runs: the check opens it, the command closes it after the
// upload.
// Called by: the start-up (load, showAmong), the favourites button and the tab
// control (signals it connects itself), the main window (toggle).
// Thread: GUI thread, except the keep-alive check and the upload: the command
// runs those on a worker thread of its own and handles GUI events until the
// worker has ended, so the window keeps painting and taking input while the
// database server is slow or silent. Meanwhile the worker is the connection's
// only user (the window has no other use for it after start-up), the
// favourites button is disabled and a further command is refused; a tab
// change only changes the caption; a close of the window hides it at once,
// and the program ends once the command has returned. No lock: the worker
// hands back only its failure, read after its end. A file or database failure
// is thrown on the GUI thread; what the command changed before it stays
// changed. From the button it goes to the default error report
// (ui::runHandler).
#pragma once

#include "store/Catalogue.h"
#include "store/TextList.h"

#include <QObject>
#include <functional>
#include <vector>

class QTabWidget;
class QToolButton;
class QWidget;
class StationList;

namespace store {
class Connection;
}

class Favourites : public QObject {
public:
    // The main window's controls the favourites act on.
    struct Controls {
        QTabWidget *tabs;
        QWidget *allStationsPage, *searchPage, *favouritesPage;
        StationList *allStations, *searchResults, *favouriteStations;
        QToolButton *button;
    };

    // `db` and the controls outlive this object: the window destroys it
    // before its own members and its controls, so that no signal of a control
    // being destroyed reaches it.
    Favourites(const Controls &controls, store::Connection &db);

    // A fresh list, the file's encoding forgotten too; then the file's lines
    // when the file is there. Throws store::FileError.
    void load();
    // Fills the favourites tab with the catalogue's stations that the list
    // holds, in catalogue order, display updates suspended.
    void showAmong(const std::vector<store::Station> &stations);

    const store::TextList &list() const { return m_list; }

    // The favourites command: on the all-stations or search tab adds the
    // selected station (once per name), on the favourites tab removes the
    // selected row; then uploads the whole list. Throws. Returns at once,
    // doing nothing, while an earlier command still waits for the database.
    void toggle();
    // True while a command waits for the database.
    bool waiting() const { return m_waiting; }
    // "Favorilere Ekle" or, on the favourites tab, "Favorilerden Çıkar".
    void updateCaption();

private:
    // Runs `work` on a worker thread and handles GUI events until it has
    // ended; rethrows its failure here.
    void waitFor(std::function<void()> work);
    // The heart in the all-stations and search lists for the rows named
    // `name`, after the list gained or lost it.
    void markInCatalogueLists(const QString &name);

    Controls m_controls;
    store::Connection &m_db;
    store::TextList m_list;
    bool m_waiting = false;
};
