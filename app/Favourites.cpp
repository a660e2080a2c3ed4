#include "app/Favourites.h"

#include "app/FavouriteIndex.h"
#include "app/MainWindowLayout.h"
#include "app/StationList.h"
#include "app/Texts.h"
#include "store/Database.h"
#include "store/Files.h"
#include "store/Listeners.h"
#include "ui/RunHandler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

namespace {

// Tries of the keep-alive check before an upload.
constexpr int KeepAliveAttempts = 3;
// Connect time-out of each keep-alive attempt. A server that is there greets
// within milliseconds, over a slow link within a second or two; one that
// accepts and never greets (or a middlebox that does) would otherwise hold
// each attempt for the start-up's 500 s. Three attempts end within 12 s.
constexpr unsigned KeepAliveConnectTimeoutSeconds = 4;
// How often the GUI thread looks at the worker while it handles events; the
// worker also wakes it when it ends, so this only bounds a missed wake-up.
constexpr int WorkerPollMs = 100;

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

QString favouritesFile() { return store::files::listenerFile(store::files::Favourites); }

// Makes sure the connection answers: connects (with the keep-alive's short
// connect time-out) when it is not open, as it never is between commands,
// then runs the keep-alive statement.
void ensureConnected(store::Connection &db)
{
    for (int attempt = 1;; ++attempt) {
        try {
            if (!db.connected())
                db.open(KeepAliveConnectTimeoutSeconds);
            store::ping(db);
            return;
        } catch (const store::DbError &) {
            if (attempt >= KeepAliveAttempts)
                throw;
            // A half-dead link would fail again; the next attempt starts afresh.
            db.close();
        }
    }
}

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
    StationList *const catalogueLists[] = {m_controls.allStations, m_controls.searchResults};
    for (size_t i = 0; i < stations.size(); ++i) {
        const store::Station &station = stations[i];
        if (!index.contains(station.name))
            continue;
        m_controls.favouriteStations->addItem(station.name, station.id, layout::ImageHeart);
        // The catalogue's lists hold its stations in its order.
        for (StationList *list : catalogueLists)
            if (list->itemTag(int(i)) == station.id)
                list->setItemFavourite(int(i), true);
    }
}

void Favourites::markInCatalogueLists(const QString &name)
{
    // Only the name that changed is compared with the rows (under the list's
    // own rule), and a collation only for names of about its length: a
    // click stays far below a frame over 50,000 stations.
    store::TextList one;
    one.add(name);
    const bool favourite = m_list.indexOf(name) >= 0;
    for (StationList *list : {m_controls.allStations, m_controls.searchResults})
        for (int row = 0; row < list->count(); ++row) {
            if (list->isItemFavourite(row) == favourite)
                continue;
            const QString text = list->itemText(row);
            if (std::abs(text.size() - name.size()) <= 2 && one.indexOf(text) >= 0)
                list->setItemFavourite(row, favourite);
        }
}

void Favourites::toggle()
{
    // The button is disabled meanwhile; a call from elsewhere must not change
    // the list under the upload that is still running.
    if (m_waiting)
        return;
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
                markInCatalogueLists(name);
            }
        }
    } else if (tab == c.favouritesPage) {
        const int row = c.favouriteStations->selectedRow();
        if (row >= 0) {
            // With two stations of one name the second removal finds nothing:
            // the list stays, the file is rewritten and the item goes.
            const QString name = c.favouriteStations->itemText(row);
            const int line = m_list.indexOf(name);
            if (line >= 0)
                m_list.removeAt(line);
            m_list.saveToFile(favouritesFile());
            c.favouriteStations->removeItem(row);
            // The view would move the selection to the next row, and a
            // second press would remove a station nobody picked.
            c.favouriteStations->selectRow(-1);
            markInCatalogueLists(name);
        }
    }

    // The database copy is replaced by the whole list on every use, even when
    // nothing changed here. The worker gets the list as it is now.
    const bool upload = !m_list.isEmpty();
    const QString address = upload ? m_list.at(0) : QString();
    const QString text = m_list.text();
    waitFor([&db = m_db, upload, address, text] {
        // The connection lives for one command only: an idle program holds
        // none, so the server's connection limit counts listeners clicking at
        // one moment, not listeners running the program. Closed on every way
        // out, a failed upload's half-dead session included.
        struct CloseAtEnd {
            store::Connection &db;
            ~CloseAtEnd() { db.close(); }
        } closeAtEnd{db};
        ensureConnected(db);
        if (upload)
            store::uploadFavourites(db, address, text);
    });
}

void Favourites::updateCaption()
{
    m_controls.button->setText(QString::fromUtf8(m_controls.tabs->currentWidget() == m_controls.favouritesPage
                                                     ? texts::FavouritesRemove
                                                     : texts::FavouritesAdd));
}

void Favourites::waitFor(std::function<void()> work)
{
    struct Run {
        std::atomic<bool> done{false};
        std::exception_ptr failure;
    };
    auto run = std::make_shared<Run>();
    std::thread worker([run, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            run->failure = std::current_exception();
        }
        run->done = true;
        // Wakes the GUI thread out of its wait for events.
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] {}, Qt::QueuedConnection);
    });
    // Whatever way this returns, the worker has ended by then: it uses the
    // connection, which must not outlive it, and the button comes back.
    struct Waiting {
        Favourites &f;
        std::thread &worker;
        explicit Waiting(Favourites &fav, std::thread &w) : f(fav), worker(w)
        {
            f.m_waiting = true;
            f.m_controls.button->setEnabled(false);
        }
        ~Waiting()
        {
            worker.join();
            f.m_waiting = false;
            f.m_controls.button->setEnabled(true);
        }
    } waiting(*this, worker);

    // Not a local event loop: a quit of the application (the window closed
    // meanwhile) ends every event loop, and this has to go on waiting.
    QTimer poll;
    poll.start(WorkerPollMs);
    while (!run->done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (run->failure)
        std::rethrow_exception(run->failure);
}
