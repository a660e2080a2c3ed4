#include "app/Favourites.h"

#include "app/FavouriteIndex.h"
#include "app/MainWindowLayout.h"
#include "app/StationList.h"
#include "app/Texts.h"
#include "store/Database.h"
#include "store/Files.h"
#include "store/Listeners.h"
#include "ui/RunHandler.h"

#include <QFileInfo>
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

Favourites::Favourites(const Controls &controls, store::Connection &db) : m_controls(controls), m_db(db)
{
    // From the button's signal a failure must not unwind through the
    // button's own event handling: it goes to the error report from an event
    // of its own (see RunHandler.h). A direct call of toggle() throws.
    connect(m_controls.button, &QToolButton::clicked, this, [this] { ui::runHandler([this] { toggle(); }); });
    connect(m_controls.tabs, &QTabWidget::currentChanged, this, [this](int) { updateCaption(); });
}

void Favourites::load()
{
    m_list = store::TextList();
    const QString file = favouritesFile();
    if (QFileInfo::exists(file))
        m_list.loadFromFile(file);
}

void Favourites::showAmong(const std::vector<store::Station> &stations)
{
    UpdateBatch batch(m_controls.favouriteStations);
    const FavouriteIndex index(m_list);
    for (const store::Station &station : stations)
        if (index.contains(station.name))
            m_controls.favouriteStations->addItem(station.name, station.id, layout::ImageHeart);
}

void Favourites::toggle()
{
    const Controls &c = m_controls;
    QWidget *const tab = c.tabs->currentWidget();

    if (tab == c.allStationsPage || tab == c.searchPage) {
        StationList *const tree = tab == c.allStationsPage ? c.allStations : c.searchResults;
        const int row = tree->selectedRow();
        if (row >= 0) {
            const QString name = tree->itemText(row);
            if (m_list.indexOf(name) < 0) {
                UpdateBatch batch(c.favouriteStations);
                m_list.add(name);
                m_list.saveToFile(favouritesFile());
                c.favouriteStations->addItem(name, tree->itemTag(row), layout::ImageHeart, true);
            }
        }
    } else if (tab == c.favouritesPage) {
        const int row = c.favouriteStations->selectedRow();
        if (row >= 0) {
            // With two stations of one name the second removal finds nothing:
            // the list stays, the file is rewritten and the item goes.
            const int line = m_list.indexOf(c.favouriteStations->itemText(row));
            if (line >= 0)
                m_list.removeAt(line);
            m_list.saveToFile(favouritesFile());
            c.favouriteStations->removeItem(row);
            // The view would move the selection to the next row, and a
            // second press would remove a station nobody picked.
            c.favouriteStations->selectRow(-1);
        }
    }

    // The database copy is replaced by the whole list on every use, even when
    // nothing changed here.
    ensureConnected();
    if (!m_list.isEmpty())
        store::uploadFavourites(m_db, m_list.at(0), m_list.text());
}

void Favourites::updateCaption()
{
    m_controls.button->setText(QString::fromUtf8(m_controls.tabs->currentWidget() == m_controls.favouritesPage
                                                     ? texts::FavouritesRemove
                                                     : texts::FavouritesAdd));
}

void Favourites::ensureConnected()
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
