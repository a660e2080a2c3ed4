// The favourites command, the caption of its button, and the keep-alive check
// that runs before each upload.
//
// Keeps four copies of the listener's favourites in step: m_favourites, the
// file "Favlist.lst" beside the program, the favourites tab
// (m_favouriteStations) and the listener's row in the database, keyed by
// line 0 of the list.
// Called by: the favourites button and the tab control.
// A file or database failure is thrown to the default error report; what the
// command changed before it stays changed.
#include "app/MainWindow.h"

#include "app/MainWindowLayout.h"
#include "app/Texts.h"
#include "store/Files.h"
#include "store/Listeners.h"
#include "ui/RunHandler.h"

#include <QTabWidget>
#include <QToolButton>

namespace {

// Tries of the keep-alive check before an upload.
constexpr int KeepAliveAttempts = 3;

// Ends a batch update of a list on every way out, so that a failed file write
// does not leave the favourites tab frozen.
class UpdateBatch {
public:
    explicit UpdateBatch(StationList *l) : m_l(l) { m_l->beginUpdate(); }
    ~UpdateBatch() { m_l->endUpdate(); }
    UpdateBatch(const UpdateBatch &) = delete;
    UpdateBatch &operator=(const UpdateBatch &) = delete;

private:
    StationList *m_l;
};

QString favouritesFile() { return store::files::besideProgram(store::files::Favourites); }

} // namespace

void MainWindow::toggleFavourite()
{
    const auto command = [this] {
        store::TextList &favourites = m_favourites;
        QWidget *const tab = m_tabs->currentWidget();

        if (tab == m_allStationsPage || tab == m_searchPage) {
            StationList *const tree = tab == m_allStationsPage ? m_allStations : m_searchResults;
            const int row = tree->selectedRow();
            if (row >= 0) {
                const QString name = tree->itemText(row);
                if (favourites.indexOf(name) < 0) {
                    UpdateBatch batch(m_favouriteStations);
                    favourites.add(name);
                    favourites.saveToFile(favouritesFile());
                    m_favouriteStations->addItem(name, tree->itemTag(row), layout::ImageHeart, true);
                }
            }
        } else if (tab == m_favouritesPage) {
            const int row = m_favouriteStations->selectedRow();
            if (row >= 0) {
                // With two stations of one name the second removal finds nothing:
                // the list stays, the file is rewritten and the item goes.
                const int line = favourites.indexOf(m_favouriteStations->itemText(row));
                if (line >= 0)
                    favourites.removeAt(line);
                favourites.saveToFile(favouritesFile());
                m_favouriteStations->removeItem(row);
                // The view would move the selection to the next row, and a
                // second press would remove a station nobody picked.
                m_favouriteStations->selectRow(-1);
            }
        }

        // The database copy is replaced by the whole list on every use, even when
        // nothing changed here.
        ensureConnected();
        if (!favourites.isEmpty())
            store::uploadFavourites(m_db, favourites.at(0), favourites.text());
    };
    // From the button's signal a failure must not unwind through the
    // button's own event handling: it goes to the error report from an event
    // of its own (see RunHandler.h). A direct call throws.
    if (sender() == m_favouritesButton)
        ui::runHandler(command);
    else
        command();
}

void MainWindow::updateFavouritesCaption()
{
    m_favouritesButton->setText(QString::fromUtf8(m_tabs->currentWidget() == m_favouritesPage ? texts::FavouritesRemove
                                                                                              : texts::FavouritesAdd));
}

void MainWindow::ensureConnected()
{
    for (int attempt = 1;; ++attempt) {
        try {
            if (!m_db.connected())
                m_db.open();
            store::ping(m_db);
            return;
        } catch (const store::DbError &) {
            if (attempt >= KeepAliveAttempts)
                throw;
            // A half-dead link would fail again; the next attempt starts afresh.
            m_db.close();
        }
    }
}
