// The main window's layout, its start-up (FormCreate), close handling, the
// search filter and the window's look. Playback, favourites, sign-up, update
// and About handlers live in the sibling FKorvel_Darev.*.cpp files.
// Thread: GUI thread only.
#include "app/FKorvel_Darev.h"

#include "app/FavouriteIndex.h"
#include "app/Messages.h"
#include "app/Texts.h"
#include "store/Files.h"
#include "store/Settings.h"
#include "store/Statements.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initWindowResources() { Q_INIT_RESOURCE(vavur); }

namespace darev {
store::TextList *KanalList = nullptr;
store::TextList *UrlList = nullptr;
store::TextList *FavoriteList = nullptr;
QString CurrentURL;
bool Paused = false;
} // namespace darev

namespace {

constexpr int ClientWidth = 307;
constexpr int ClientHeight = 480;
constexpr int StatusHeight = 16;
constexpr int BarHeight = 41;
constexpr int CornerMargin = 60;
constexpr double OwnVersion = 2.0;
constexpr int KeepAliveAttempts = 3;
// Outer size the window was placed for, until the frame is known.
constexpr const char *PlacedOuter = "placedOuterSize";

enum Image { ImageRadio = 0, ImageSearch = 1, ImageHeart = 2 };

QString u8(const char *s) { return QString::fromUtf8(s); }

QList<QIcon> windowImages() {
    return {QIcon(QStringLiteral(":/icons/radio.svg")), QIcon(QStringLiteral(":/icons/search.svg")),
            QIcon(QStringLiteral(":/icons/heart.svg"))};
}

QString styleSheetText() {
    QFile f(QStringLiteral(":/style/dark.qss"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// What a screen reader says for a button look that carries no text.
const char *accessibleNameOfLook(const QString &look) {
    if (look == QLatin1String(texts::LookInfo))
        return texts::AccInfo;
    if (look == QLatin1String(texts::LookPlay))
        return texts::AccPlay;
    if (look == QLatin1String(texts::LookPause))
        return texts::AccPause;
    return nullptr;
}

// Lower-casing that maps A to Z only; every other character, Turkish letters
// included, stays as it is.
inline char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// Whether asciiLower(hay) holds `lowered` (already lower-cased) at any
// position. Compares in place: a filter pass over a large list allocates nothing.
bool containsAsciiFolded(QStringView hay, QStringView lowered) {
    const qsizetype n = lowered.size(), h = hay.size();
    if (n == 0)
        return true;
    const char16_t first = lowered[0].unicode();
    for (qsizetype i = 0; i + n <= h; ++i) {
        if (asciiLower(hay[i].unicode()) != first)
            continue;
        qsizetype j = 1;
        while (j < n && asciiLower(hay[i + j].unicode()) == lowered[j].unicode())
            ++j;
        if (j == n)
            return true;
    }
    return false;
}

void replaceList(store::TextList *&list) {
    delete list;   // only a test builds a second window in one process
    list = new store::TextList;
}

} // namespace

QString versionText(double v, const QLocale &locale) {
    QLocale l = locale;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    QString s = l.toString(v, 'g', 15);
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    return s;
}

QPoint lowerRightPlace(const QSize &screen, const QSize &outer) {
    return {screen.width() - outer.width() - CornerMargin, screen.height() - outer.height() - CornerMargin};
}

TKorvel_Darev::TKorvel_Darev(QWidget *parent) : QWidget(parent) {
    buildLayout();
    installEventFilter(this);
}

// The window owns the radio component: a window destroyed without being
// closed (the program ends during start-up, a test) releases it here.
TKorvel_Darev::~TKorvel_Darev() {
    DestroyRadio();
}

void TKorvel_Darev::buildLayout() {
    initWindowResources();
    setObjectName(QStringLiteral("Korvel_Darev"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ClientWidth, ClientHeight);
    setStyleSheet(styleSheetText());
    const QList<QIcon> images = windowImages();

    radyolabel = new QLabel(this);
    radyolabel->setObjectName(QStringLiteral("radyolabel"));
    radyolabel->setGeometry(0, 0, ClientWidth, StatusHeight);
    radyolabel->setAlignment(Qt::AlignCenter);
    radyolabel->setAccessibleName(QString());
    radyolabel->setAccessibleDescription(u8(texts::AccStatus));

    TabControl1 = new QTabWidget(this);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    TabControl1->setGeometry(0, StatusHeight, ClientWidth, ClientHeight - StatusHeight - BarHeight);
    TabControl1->setTabPosition(QTabWidget::North);
    TabControl1->setDocumentMode(true);
    TabControl1->setIconSize(QSize(24, 24));
    TabControl1->tabBar()->setExpanding(false);
    TabControl1->tabBar()->setDrawBase(false);
    TabControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
    TabControl1->setAccessibleName(u8(texts::AccTabs));

    auto makeList = [&](const char *name, const char *accessible) {
        auto *list = new StationList;
        list->setObjectName(QString::fromLatin1(name));
        list->setImages(images);
        list->setAccessibleName(u8(accessible));
        connect(list, &StationList::itemDoubleClicked, this, [this, list](int) { TreeView1DblClick(list); });
        return list;
    };
    auto pageWith = [](const char *name) {
        auto *page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        auto *box = new QVBoxLayout(page);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        return page;
    };

    TabItem1 = pageWith("TabItem1");
    TreeView1 = makeList("TreeView1", texts::AccAllList);
    TabItem1->layout()->addWidget(TreeView1);

    TabItem2 = pageWith("TabItem2");
    ListBox2 = new QFrame;
    ListBox2->setObjectName(QStringLiteral("ListBox2"));
    ListBox2->setFixedHeight(BarHeight);
    ListBox2->setFocusPolicy(Qt::NoFocus);
    ListBox2->setAccessibleName(u8(texts::AccSearchFrame));
    setLook(ListBox2, texts::LookTransparentList);
    auto *searchBox = new QVBoxLayout(ListBox2);
    searchBox->setContentsMargins(6, 5, 6, 5);
    Edit1 = new QLineEdit(ListBox2);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setPlaceholderText(u8(texts::SearchPrompt));
    Edit1->setAccessibleName(u8(texts::AccSearchBox));
    Edit1->setClearButtonEnabled(false);
    Edit1->installEventFilter(this);
    searchBox->addWidget(Edit1);
    TreeView2 = makeList("TreeView2", texts::AccSearchList);
    TabItem2->layout()->addWidget(ListBox2);
    TabItem2->layout()->addWidget(TreeView2);

    TabItem3 = pageWith("TabItem3");
    TreeView3 = makeList("TreeView3", texts::AccFavouritesList);
    TabItem3->layout()->addWidget(TreeView3);

    TabControl1->addTab(TabItem1, images[ImageRadio], u8(texts::TabAll));
    TabControl1->addTab(TabItem2, images[ImageSearch], u8(texts::TabSearch));
    TabControl1->addTab(TabItem3, images[ImageHeart], u8(texts::TabFavourites));
    TabControl1->setCurrentIndex(0);
    connect(TabControl1, &QTabWidget::currentChanged, this, [this](int) { TabControl1Change(); });

    ListBox1 = new QFrame(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(0, ClientHeight - BarHeight, ClientWidth, BarHeight);
    ListBox1->setFocusPolicy(Qt::NoFocus);
    ListBox1->setAccessibleName(u8(texts::AccBottomBar));
    setLook(ListBox1, texts::LookTransparentList);

    SpeedButton2 = new QToolButton(ListBox1);
    SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
    SpeedButton2->setGeometry(0, 0, 42, 41);
    SpeedButton2->setFocusPolicy(Qt::NoFocus);
    SpeedButton2->setAutoRaise(true);
    setLook(SpeedButton2, texts::LookInfo);
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });

    // Its text follows the active tab and is what a screen reader reads.
    SpeedButton3 = new QToolButton(ListBox1);
    SpeedButton3->setObjectName(QStringLiteral("SpeedButton3"));
    SpeedButton3->setGeometry((ClientWidth - 165) / 2, (BarHeight - 44) / 2, 165, 44);
    SpeedButton3->setFocusPolicy(Qt::NoFocus);
    SpeedButton3->setAutoRaise(true);
    SpeedButton3->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    SpeedButton3->setIcon(images[ImageHeart]);
    SpeedButton3->setIconSize(QSize(24, 24));
    SpeedButton3->setText(u8(texts::FavouritesAdd));
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });

    SpeedButton9 = new QToolButton(ListBox1);
    SpeedButton9->setObjectName(QStringLiteral("SpeedButton9"));
    SpeedButton9->setGeometry(ClientWidth - 43, 0, 43, 41);
    SpeedButton9->setFocusPolicy(Qt::NoFocus);
    SpeedButton9->setAutoRaise(true);
    setLook(SpeedButton9, texts::LookPlay);
    connect(SpeedButton9, &QToolButton::clicked, this, [this] { SpeedButton9Click(); });

    Edit1->setFocus();
}

void TKorvel_Darev::setLook(QWidget *w, const char *look) {
    const QString name = QString::fromLatin1(look);
    w->setProperty("look", name);
    if (const char *acc = accessibleNameOfLook(name)) {
        w->setAccessibleName(u8(acc));
        QAccessibleEvent ev(w, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&ev);
    }
    // A dynamic property takes effect in the style sheet only on a new polish.
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

QString TKorvel_Darev::look(const QWidget *w) {
    return w->property("look").toString();
}

void TKorvel_Darev::setStatus(const QString &text) {
    radyolabel->setText(text);
    radyolabel->setAccessibleName(text);
    QAccessibleEvent ev(radyolabel, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&ev);
}

std::optional<int> TKorvel_Darev::FormCreate() {
    // What a completed self-update left behind; a file that stays is harmless.
    const QString parked = store::files::besideProgram(store::files::Parked);
    if (QFileInfo::exists(parked))
        QFile::remove(parked);

    AppVer = OwnVersion;

    // From here to the guarded block a failure escapes to main: error box,
    // exit status 1.
    UniConnection1.setSettings(store::loadDbSettings());
    UniConnection1.open();

    // An installed update and a cancelled sign-up both end the program.
    if (UpdateCheck())
        return 0;
    if (!FirstUseGate())
        return 0;

    // Not Qt's display name: the platform would append that to every caption.
    setApplicationTitle(u8(texts::AppTitle));
    setWindowTitle(u8(texts::CaptionPrefix) + versionText(AppVer, QLocale()));
    placeWindow();

    // The guarded block: whatever fails in it, the listener is told to check
    // the connection and the program ends normally.
    try {
        loadCatalogue();
        CreateRadio();
    } catch (...) {
        plainMessage(u8(texts::CheckConnectionMsg));
        return 0;
    }
    return std::nullopt;
}

void TKorvel_Darev::loadCatalogue() {
    replaceList(darev::KanalList);
    replaceList(darev::UrlList);
    replaceList(darev::FavoriteList);
    using darev::FavoriteList, darev::KanalList, darev::UrlList;

    const QString favFile = store::files::besideProgram(store::files::Favourites);
    if (QFileInfo::exists(favFile))
        FavoriteList->loadFromFile(favFile);

    UniQuery1.setSQL(QString::fromLatin1(store::sql::Catalogue));
    UniQuery1.open();
    // The catalogue's four declared columns must all be there, rows or not.
    for (const char *column : {"Id", "Kanal", "url", "aktif"})
        if (!UniQuery1.hasField(QString::fromLatin1(column)))
            throw store::DbError(0, std::string("Field '") + column + "' not found");
    UniQuery1.first();

    struct Suspended {
        StationList *lists[3];
        explicit Suspended(StationList *a, StationList *b, StationList *c) : lists{a, b, c} {
            for (auto *l : lists)
                l->beginUpdate();
        }
        ~Suspended() {
            for (auto *l : lists)
                l->endUpdate();
        }
    } suspended(TreeView1, TreeView2, TreeView3);

    const FavouriteIndex favourites(*FavoriteList);
    const QString colKanal = QStringLiteral("Kanal"), colUrl = QStringLiteral("url"), colId = QStringLiteral("Id");
    while (!UniQuery1.eof()) {
        const QString kanal = UniQuery1.field(colKanal).asString();
        const int id = int(UniQuery1.field(colId).asInteger());
        TreeView1->addItem(kanal, id, ImageRadio);
        KanalList->add(kanal);
        UrlList->add(UniQuery1.field(colUrl).asString());
        TreeView2->addItem(kanal, id, ImageRadio, false);
        if (favourites.contains(kanal))
            TreeView3->addItem(kanal, id, ImageHeart);
        UniQuery1.next();
    }
}

void TKorvel_Darev::CheckConnection() {
    for (int attempt = 1;; ++attempt) {
        try {
            if (!UniConnection1.connected())
                UniConnection1.open();
            kontrol.setSQL(QString::fromLatin1(store::sql::KeepAlive));
            kontrol.open();
            return;
        } catch (const store::DbError &) {
            if (attempt >= KeepAliveAttempts)
                throw;
            // A half-dead link would fail again; the next attempt starts afresh.
            UniConnection1.close();
        }
    }
}

void TKorvel_Darev::placeWindow() {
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

void TKorvel_Darev::closeEvent(QCloseEvent *e) {
    if (m_inPlay) {
        // The start that is buffering closes the window once it returns.
        m_closePending = true;
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
}

void TKorvel_Darev::FormClose() {
    DestroyRadio();
}

bool TKorvel_Darev::eventFilter(QObject *o, QEvent *e) {
    if (o == this && (e->type() == QEvent::Show || e->type() == QEvent::Move || e->type() == QEvent::Resize)) {
        const QVariant placed = property(PlacedOuter);
        if (placed.isValid() && placed.toSize() != frameGeometry().size()) {
            setProperty(PlacedOuter, QVariant());
            if (const QScreen *screen = QGuiApplication::primaryScreen())
                move(lowerRightPlace(screen->geometry().size(), frameGeometry().size()));
        }
    }
    // The filter runs before the box applies the key, so it sees the old text.
    if (o == Edit1 && e->type() == QEvent::KeyPress)
        Edit1KeyDown(static_cast<QKeyEvent *>(e)->key(), Edit1->text());
    return QWidget::eventFilter(o, e);
}

void TKorvel_Darev::Edit1KeyDown(int /*key*/, const QString &textBefore) {
    StationList *list = TreeView2;
    const int n = list->count();
    list->beginUpdate();
    if (textBefore.isEmpty()) {
        for (int i = 0; i < n; ++i)
            list->setItemVisible(i, false);
    } else {
        QString needle = textBefore;
        for (QChar &c : needle)
            c = QChar(asciiLower(c.unicode()));
        for (int i = 0; i < n; ++i)
            list->setItemVisible(i, containsAsciiFolded(list->itemText(i), needle));
    }
    list->endUpdate();
}
