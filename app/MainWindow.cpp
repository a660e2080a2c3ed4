// The main window's layout, its status line, close handling, the search
// filter and the info button; the start-up and the favourites are handed to
// their own classes (StartUp, Favourites), playback lives in the sibling
// MainWindow*.cpp files.
#include "app/MainWindow.h"

#include "app/Favourites.h"
#include "app/MainWindowLayout.h"
#include "app/PlaybackController.h"
#include "app/StartUp.h"
#include "app/Texts.h"
#include "app/VolumeControl.h"
#include "app/WindowPlacement.h"
#include "dialogs/AboutDialog.h"
#include "radio/Radio.h"
#include "ui/Style.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace layout;

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

// The order is a contract: buildLayout indexes this list with ImageRadio, ImageSearch and
// ImageHeart, and list rows name their picture by the same constants. A new icon goes where its
// constant points, or tabs and rows show the wrong picture.
QList<QIcon> windowImages()
{
    return {QIcon(QStringLiteral(":/icons/radio.svg")), QIcon(QStringLiteral(":/icons/search.svg")),
            QIcon(QStringLiteral(":/icons/heart.svg"))};
}

// Lower-casing that maps A to Z only; every other character, Turkish letters
// included, stays as it is.
inline char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// Whether asciiLower(hay) holds `lowered` (already lower-cased) at any
// position. Compares in place: a filter pass over a large list allocates nothing.
bool containsAsciiFolded(QStringView hay, QStringView lowered)
{
    const qsizetype n = lowered.size(), h = hay.size();
    // An empty text is found in every name. filterSearchResults therefore deals with an empty box
    // itself before it calls this.
    if (n == 0)
        return true;
    const char16_t first = lowered[0].unicode();
    // The last start that leaves room for n characters is h - n. For "Radyo" and "dy" (h = 5, n =
    // 2) i runs from 0 to at most 3: 'r' and 'a' are skipped, at i = 2 both characters match and
    // the result is true. A text longer than the name never enters the loop.
    for (qsizetype i = 0; i + n <= h; ++i) {
        if (asciiLower(hay[i].unicode()) != first)
            continue;
        // The first character has matched already, so the comparison starts at the second; for a
        // one-character text j equals n at once.
        qsizetype j = 1;
        while (j < n && asciiLower(hay[i + j].unicode()) == lowered[j].unicode())
            ++j;
        if (j == n)
            return true;
    }
    return false;
}

} // namespace

// The order matters: the controls must exist before Favourites copies their pointers and connects
// to the button and the tabs, and VolumeControl takes the bottom bar and the playback controller
// as they are at that moment.
MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    buildLayout();
    m_favourites = std::make_unique<Favourites>(Favourites::Controls{m_tabs, m_allStationsPage, m_searchPage,
                                                                     m_favouritesPage, m_allStations, m_searchResults,
                                                                     m_favouriteStations, m_favouritesButton},
                                                m_db);
    m_placement = new WindowPlacement(this);
    setUpPlayback();
    setUpListening();
    // The value (ClientWidth + 165) / 2 is the right edge of the centred favourites button, whose
    // left edge is (ClientWidth - 165) / 2. With a width of 400 the button would run from 117 to
    // 282.
    m_volume = new VolumeControl(this, m_bottomBar, (ClientWidth + 165) / 2, m_playback);
    // The window filters its own events too; without this the station keys in eventFilter's `o ==
    // this` branch would never be seen.
    installEventFilter(this);
}

// A window destroyed without being closed (the program ends during
// start-up, a test) releases the radio here, while the window still stands.
MainWindow::~MainWindow() { releaseRadio(); }

// The window's direct children get fixed coordinates, which works because the window cannot be
// resized; the tab pages and the search bar use layouts, which also give their widgets a parent
// and so an owner.
void MainWindow::buildLayout()
{
    setObjectName(QString::fromLatin1(Window));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ClientWidth, ClientHeight);
    setStyleSheet(ui::darkStyleSheet());
    const QList<QIcon> images = windowImages();

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QString::fromLatin1(StatusLabel));
    m_statusLabel->setGeometry(0, 0, ClientWidth, StatusHeight);
    m_statusLabel->setAlignment(Qt::AlignCenter);
    // Station names come from the database: shown as they are, never as markup.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setAccessibleName(QString());
    m_statusLabel->setAccessibleDescription(u8(texts::AccStatus));

    m_nowPlayingLabel = new QLabel(this);
    m_nowPlayingLabel->setObjectName(QString::fromLatin1(NowPlayingLabel));
    m_nowPlayingLabel->setGeometry(0, StatusHeight, ClientWidth, NowPlayingHeight);
    m_nowPlayingLabel->setAlignment(Qt::AlignCenter);
    m_nowPlayingLabel->setAccessibleName(QString());
    m_nowPlayingLabel->setAccessibleDescription(u8(texts::AccNowPlaying));

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QString::fromLatin1(Tabs));
    // The height stops where the bottom bar begins, at ClientHeight - BarHeight. With a height of
    // 600, a top of 60 and a bar of 50, the tabs are 490 high and end at 550.
    m_tabs->setGeometry(0, TabsTop, ClientWidth, ClientHeight - TabsTop - BarHeight);
    m_tabs->setTabPosition(QTabWidget::North);
    m_tabs->setDocumentMode(true);
    m_tabs->setIconSize(QSize(24, 24));
    m_tabs->tabBar()->setExpanding(false);
    m_tabs->tabBar()->setDrawBase(false);
    m_tabs->tabBar()->setFocusPolicy(Qt::NoFocus);
    m_tabs->setAccessibleName(u8(texts::AccTabs));

    // The new list has no parent until the caller adds it to a page's layout, so each call must be
    // followed by addWidget.
    auto makeList = [&](const char *name, const char *accessible) {
        auto *list = new StationList;
        list->setObjectName(QString::fromLatin1(name));
        list->setImages(images);
        list->setAccessibleName(u8(accessible));
        // The list pointer is captured by value because the connection outlives this function. It
        // tells playSelectedStation which of the three lists was clicked; the row in the signal is
        // not used.
        connect(list, &StationList::itemDoubleClicked, this, [this, list](int) { playSelectedStation(list); });
        return list;
    };
    // Constructing the box with the page installs it as the page's layout, which is why
    // page->layout() can be used below to add the widgets.
    auto pageWith = [](const char *name) {
        auto *page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        auto *box = new QVBoxLayout(page);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        return page;
    };

    m_allStationsPage = pageWith(AllStationsPage);
    m_allStations = makeList(AllStations, texts::AccAllList);
    m_allStationsPage->layout()->addWidget(m_allStations);

    m_searchPage = pageWith(SearchPage);
    m_searchBar = new QFrame;
    m_searchBar->setObjectName(QString::fromLatin1(SearchBar));
    m_searchBar->setFixedHeight(BarHeight);
    m_searchBar->setFocusPolicy(Qt::NoFocus);
    m_searchBar->setAccessibleName(u8(texts::AccSearchFrame));
    ui::setLook(m_searchBar, ui::LookTransparentList);
    auto *searchBox = new QVBoxLayout(m_searchBar);
    searchBox->setContentsMargins(6, 5, 6, 5);
    m_searchBox = new QLineEdit(m_searchBar);
    m_searchBox->setObjectName(QString::fromLatin1(SearchBox));
    m_searchBox->setPlaceholderText(u8(texts::SearchPrompt));
    m_searchBox->setAccessibleName(u8(texts::AccSearchBox));
    m_searchBox->setClearButtonEnabled(false);
    // Puts eventFilter ahead of the box, so that a key can run the filter or be used up before the
    // text changes.
    m_searchBox->installEventFilter(this);
    searchBox->addWidget(m_searchBox);
    m_searchResults = makeList(SearchResults, texts::AccSearchList);
    m_searchPage->layout()->addWidget(m_searchBar);
    m_searchPage->layout()->addWidget(m_searchResults);

    m_favouritesPage = pageWith(FavouritesPage);
    m_favouriteStations = makeList(FavouriteStations, texts::AccFavouritesList);
    m_favouritesPage->layout()->addWidget(m_favouriteStations);

    // addTab hands each page to the tab widget. Favourites tells the tabs apart by page pointer,
    // not by index, so its command does not depend on this order.
    m_tabs->addTab(m_allStationsPage, images[ImageRadio], u8(texts::TabAll));
    m_tabs->addTab(m_searchPage, images[ImageSearch], u8(texts::TabSearch));
    m_tabs->addTab(m_favouritesPage, images[ImageHeart], u8(texts::TabFavourites));
    m_tabs->setCurrentIndex(0);

    m_bottomBar = new QFrame(this);
    m_bottomBar->setObjectName(QString::fromLatin1(BottomBar));
    m_bottomBar->setGeometry(0, ClientHeight - BarHeight, ClientWidth, BarHeight);
    m_bottomBar->setFocusPolicy(Qt::NoFocus);
    m_bottomBar->setAccessibleName(u8(texts::AccBottomBar));
    ui::setLook(m_bottomBar, ui::LookTransparentList);

    m_infoButton = new QToolButton(m_bottomBar);
    m_infoButton->setObjectName(QString::fromLatin1(InfoButton));
    m_infoButton->setGeometry(0, 0, 42, 41);
    m_infoButton->setFocusPolicy(Qt::NoFocus);
    m_infoButton->setAutoRaise(true);
    ui::setLook(m_infoButton, ui::LookInfo);
    connect(m_infoButton, &QToolButton::clicked, this, [this] { showAbout(); });

    // Its text follows the active tab (Favourites) and is what a screen
    // reader reads.
    m_favouritesButton = new QToolButton(m_bottomBar);
    m_favouritesButton->setObjectName(QString::fromLatin1(FavouritesButton));
    // Centred both ways: with a bar height of 50 the top would be (50 - 44) / 2 = 3. The
    // constructor repeats the 165 when it places the volume control, so a new width has to be
    // changed in both places.
    m_favouritesButton->setGeometry((ClientWidth - 165) / 2, (BarHeight - 44) / 2, 165, 44);
    m_favouritesButton->setFocusPolicy(Qt::NoFocus);
    m_favouritesButton->setAutoRaise(true);
    m_favouritesButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_favouritesButton->setIcon(images[ImageHeart]);
    m_favouritesButton->setIconSize(QSize(24, 24));
    // The caption for the first tab is set here because Favourites, which is made later, changes
    // it only when the current tab changes.
    m_favouritesButton->setText(u8(texts::FavouritesAdd));

    m_playPauseButton = new QToolButton(m_bottomBar);
    m_playPauseButton->setObjectName(QString::fromLatin1(PlayPauseButton));
    m_playPauseButton->setGeometry(ClientWidth - 43, 0, 43, 41);
    m_playPauseButton->setFocusPolicy(Qt::NoFocus);
    m_playPauseButton->setAutoRaise(true);
    ui::setLook(m_playPauseButton, ui::LookPlay);
    connect(m_playPauseButton, &QToolButton::clicked, this, [this] { togglePlayPause(); });

    m_searchBox->setFocus();
}

std::optional<int> MainWindow::startUp()
{
    const std::optional<int> status =
        StartUp({*this, m_version, m_db, *m_favourites, *m_placement,
                 [this](const std::vector<store::Station> &stations) { showCatalogue(stations); },
                 [this] { m_playback->createRadio(this); }})
            .run();
    // No status means that the program goes on to its event loop, so only then is the last station
    // restored. An exception from the run skips this step as well.
    if (!status)
        restoreLastStation();
    return status;
}

// One pass gives a station the same position everywhere: station i is added as the i-th row of
// both lists and the i-th line of both the names and the addresses. Favourites::showAmong looks
// rows up by this position, so no station may be skipped or reordered in just one of them.
void MainWindow::showCatalogue(const std::vector<store::Station> &stations)
{
    // Fresh lists, should start-up run again.
    m_stationNames = store::TextList();
    m_stationUrls = store::TextList();

    struct Suspended {
        StationList *lists[2];
        explicit Suspended(StationList *a, StationList *b) : lists{a, b}
        {
            for (auto *l : lists)
                l->beginUpdate();
        }
        // Runs on an exception too, so a failure halfway through the catalogue does not leave the
        // two lists with their updates suspended.
        ~Suspended()
        {
            for (auto *l : lists)
                l->endUpdate();
        }
    } suspended(m_allStations, m_searchResults);

    for (const store::Station &station : stations) {
        m_allStations->addItem(station.name, station.id, ImageRadio);
        m_stationNames.add(station.name);
        m_stationUrls.add(station.url);
        m_searchResults->addItem(station.name, station.id, ImageRadio, false);
    }
}

void MainWindow::toggleFavourite() { m_favourites->toggle(); }

void MainWindow::setStatus(const QString &text)
{
    m_statusLabel->setText(text);
    m_statusLabel->setAccessibleName(text);
    // Sent after the text and the name are set, because a screen reader may ask for the name as
    // soon as it gets the event.
    QAccessibleEvent ev(m_statusLabel, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&ev);
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    // Inside an unfinished start the radio is released (and the window
    // closed, releaseDue) once the start has returned.
    if (!m_playback->releaseRadio()) {
        // An ignored close leaves the window open and Qt does not repeat it, so the window has to
        // be closed again once the radio can be released.
        e->ignore();
        return;
    }
    e->accept();
}

// The result is dropped because the destructor cannot put off its work. A window that is closed
// and then destroyed asks for the release twice, so the controller must accept a repeated call.
void MainWindow::releaseRadio() { m_playback->releaseRadio(); }

// Returning true uses the event up; otherwise it goes on to its target. The event type is tested
// before the casts to QKeyEvent, and that order must stay.
bool MainWindow::eventFilter(QObject *o, QEvent *e)
{
    // The filter runs before the box applies the key, so it sees the old text.
    if (o == m_searchBox && e->type() == QEvent::KeyPress && searchBoxKeyPress(static_cast<QKeyEvent *>(e)))
        return true;
    // Input method text does not arrive as a key press, so it is stopped separately while the
    // box's tab is hidden. isVisibleTo(this) looks only at the levels below the window, so the
    // answer is the same before the window itself is shown.
    if (o == m_searchBox && e->type() == QEvent::InputMethod && !m_searchBox->isVisibleTo(this))
        return true;
    // Key presses that a child widget leaves unaccepted travel up to the window and are handled
    // here as well.
    if (o == this && e->type() == QEvent::KeyPress && handleStationKey(o, static_cast<QKeyEvent *>(e)))
        return true;
    if (e->type() == QEvent::KeyPress && o->parent() == m_bottomBar && qobject_cast<QToolButton *>(o)
        && buttonKeyPress(static_cast<QToolButton *>(o), static_cast<QKeyEvent *>(e)))
        return true;
    return QWidget::eventFilter(o, e);
}

// Rows are only shown or hidden, never removed, so row numbers keep matching the catalogue. A row
// stays when its name contains the text with A to Z folded: "ROCK" finds "Classic Rock", but
// "istan" does not find "İstanbul", since İ is not folded, while "stan" does.
void MainWindow::filterSearchResults(int /*key*/, const QString &textBefore)
{
    StationList *list = m_searchResults;
    const int n = list->count();
    // The pass rebuilds the view; a station that stays in it stays selected.
    const int selected = list->selectedRow();
    list->beginUpdate();
    // An empty box shows no stations at all, not the whole catalogue.
    if (textBefore.isEmpty()) {
        for (int i = 0; i < n; ++i)
            list->setItemVisible(i, false);
    } else {
        // A copy, lowered once for the whole pass; containsAsciiFolded lowers only the names and
        // expects this side to be done.
        QString needle = textBefore;
        for (QChar &c : needle)
            c = QChar(asciiLower(c.unicode()));
        for (int i = 0; i < n; ++i)
            list->setItemVisible(i, containsAsciiFolded(list->itemText(i), needle));
    }
    list->endUpdate();
    // Done after endUpdate, when the view is rebuilt. With nothing selected before, `selected` is
    // negative and isItemVisible is asked about that value, so it has to accept one.
    list->selectRow(list->isItemVisible(selected) ? selected : -1);
}

void MainWindow::showAbout()
{
    // One dialog for the window's lifetime, made when it is first asked for.
    if (!m_about)
        m_about = std::make_unique<AboutDialog>();
    m_about->setWindowTitle(u8(texts::AboutCaption));
    // Blocks in an event loop of its own until the dialog is closed. The dialog object is then
    // kept, and aboutDialog() goes on returning it.
    m_about->exec();
}
