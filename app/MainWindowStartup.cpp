// Start-up of the main window, in order: a completed update's leftover goes,
// the database connection opens, a newer release is installed, a new
// listener signs up, the window is titled and placed, and the catalogue and
// the radio are made ready.
// The place follows a window manager's frame for 5 s after the window is
// shown; the environment variable VAVUR_FRAME_FOLLOW_MS (whole milliseconds,
// 100 to 60000; anything else keeps 5 s) sets another time, so that the
// program's test under a real window manager need not wait five seconds for
// the place to be final.
// Called by: main() before the event loop. Thread: GUI thread.
#include "app/MainWindow.h"

#include "app/FavouriteIndex.h"
#include "app/MainWindowLayout.h"
#include "app/PlaybackController.h"
#include "app/Texts.h"
#include "dialogs/SignUpDialog.h"
#include "dialogs/UpdateWindow.h"
#include "store/Catalogue.h"
#include "store/Files.h"
#include "store/Releases.h"
#include "store/Settings.h"
#include "ui/MessageBox.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <memory>
#include <optional>

#ifdef VAVUR_HAVE_XCB
#include <cstdlib>
#include <xcb/xcb.h>
#endif

using namespace layout;

namespace {

constexpr double OwnVersion = 2.0;
// Outer size the window was placed for, until the frame is known.
constexpr const char *PlacedOuter = "placedOuterSize";

QString u8(const char *s) { return QString::fromUtf8(s); }

constexpr int DefaultFrameFollowMs = 5000;

int frameFollowMs()
{
    return store::timeFromEnvironment("VAVUR_FRAME_FOLLOW_MS", 100, 60000).value_or(DefaultFrameFollowMs);
}

// The outermost window the window manager has put around `id` (the window
// itself when there is no manager), border included, in screen coordinates;
// nothing when the platform is not X.
std::optional<QRect> x11OuterFrame([[maybe_unused]] WId id)
{
#ifndef VAVUR_HAVE_XCB
    return std::nullopt;
#else
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return std::nullopt;
    xcb_connection_t *c = x11->connection();
    xcb_window_t w = xcb_window_t(id);
    for (;;) {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!tree)
            return std::nullopt;
        const xcb_window_t parent = tree->parent, root = tree->root;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            break;
        w = parent;
    }
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!g)
        return std::nullopt;
    // X places a window by the outer corner of its border, which runs round it.
    const QRect r(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
    std::free(g);
    return r;
#endif
}

} // namespace

std::optional<int> MainWindow::startUp()
{
    // What a completed self-update left behind; a file that stays is harmless.
    const QString parked = store::files::besideProgram(store::files::Parked);
    if (QFileInfo::exists(parked))
        QFile::remove(parked);

    m_version = OwnVersion;

    // From here to the guarded block a failure escapes to main: error box,
    // exit status 1.
    m_db.setSettings(store::loadDbSettings());
    m_db.open();

    // An installed update and a cancelled sign-up both end the program.
    if (installNewerRelease())
        return 0;
    if (!signUpOnFirstUse())
        return 0;

    // Not Qt's display name: the platform would append that to every caption.
    ui::setApplicationTitle(u8(texts::AppTitle));
    setWindowTitle(u8(texts::CaptionPrefix) + versionText(m_version));
    placeWindow();

    // The guarded block: whatever fails in it, the listener is told to check
    // the connection and the program ends normally.
    try {
        loadCatalogue();
        m_playback->createRadio(this);
    } catch (...) {
        ui::plainMessage(u8(texts::CheckConnectionMsg));
        return 0;
    }
    return std::nullopt;
}

bool MainWindow::installNewerRelease()
{
    store::ReleaseRecord release;
    try {
        release = store::readReleaseRecord(m_db);
    } catch (const std::exception &) {
        // A release record that can't be read is no reason to stop the
        // current version; the later steps report a lost connection.
        return false;
    }
    // No release row reads as version 0: no update.
    if (!(release.version > m_version))
        return false;

    auto *window = new UpdateWindow(this);
    window->setWindowTitle(u8(update_texts::Downloading));
    window->url = release.url;
    window->version = release.version;
    window->show();
    window->downloadAndInstall();
    return window->installed();
}

bool MainWindow::signUpOnFirstUse()
{
    if (QFileInfo::exists(store::files::besideProgram(store::files::Favourites)))
        return true;
    auto dialog = std::make_unique<SignUpDialog>(&m_db, this);
    // Cancelled ends the program; the dialog has written nothing then.
    return dialog->exec() != SignUpDialog::Cancelled;
}

void MainWindow::loadCatalogue()
{
    // Fresh lists, the file's encoding forgotten too, should start-up run again.
    m_stationNames = store::TextList();
    m_stationUrls = store::TextList();
    m_favourites = store::TextList();

    const QString favFile = store::files::besideProgram(store::files::Favourites);
    if (QFileInfo::exists(favFile))
        m_favourites.loadFromFile(favFile);

    const std::vector<store::Station> stations = store::readCatalogue(m_db);

    struct Suspended {
        StationList *lists[3];
        explicit Suspended(StationList *a, StationList *b, StationList *c) : lists{a, b, c}
        {
            for (auto *l : lists)
                l->beginUpdate();
        }
        ~Suspended()
        {
            for (auto *l : lists)
                l->endUpdate();
        }
    } suspended(m_allStations, m_searchResults, m_favouriteStations);

    const FavouriteIndex favourites(m_favourites);
    for (const store::Station &station : stations) {
        m_allStations->addItem(station.name, station.id, ImageRadio);
        m_stationNames.add(station.name);
        m_stationUrls.add(station.url);
        m_searchResults->addItem(station.name, station.id, ImageRadio, false);
        if (favourites.contains(station.name))
            m_favouriteStations->addItem(station.name, station.id, ImageHeart);
    }
}

void MainWindow::placeWindow()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        throw std::runtime_error("No screen to place the window on");
    adjustSize();
    // The native window tells its frame where the platform knows it already.
    (void)winId();
    const QSize outer = frameGeometry().size();
    move(lowerRightPlace(screen->geometry().size(), outer));
    // A window manager adds its frame only once the window is mapped; the
    // place is then worked out again for the real outer size.
    setProperty(PlacedOuter, outer);
}

void MainWindow::placeAgainForFrame()
{
    // The frame counts on every side: its outer size is what frameGeometry()
    // says once the window manager has put it around the window. That may be
    // known only some time after the window was shown, and without a move of
    // the window itself (a manager that keeps the client where it was asked
    // to be), so the place follows the outer size until it is settled.
    const QVariant placed = property(PlacedOuter);
    if (!placed.isValid())
        return;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Under X the frame is asked of the server itself: what Qt remembers of
    // it may date from before the manager had finished with it.
    const std::optional<QRect> x11 = x11OuterFrame(winId());
    const QRect frame = x11 ? *x11 : frameGeometry();
    const QPoint place = lowerRightPlace(screen->geometry().size(), frame.size());
    // A manager busy mapping the window may also have ignored the last move.
    if (placed.toSize() == frame.size() && frame.topLeft() == place)
        return;
    setProperty(PlacedOuter, frame.size());
    // The same shift for the window as for its frame.
    move(pos() + (place - frame.topLeft()));
}

void MainWindow::followFrameAfterShow()
{
    // Checks after the window manager had time to add its frame; after the
    // last one a frame that changes (or a listener who moves the window) no
    // longer moves it.
    // A shorter follow time keeps the same checks, closer together.
    const int follow = frameFollowMs();
    for (const int ms : {50, 250, 1000, 2000, 3500})
        QTimer::singleShot(ms * follow / DefaultFrameFollowMs, this, [this] { placeAgainForFrame(); });
    QTimer::singleShot(follow, this, [this] {
        placeAgainForFrame();
        setProperty(PlacedOuter, QVariant());
    });
}
