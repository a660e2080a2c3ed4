// The main window: start-up, the three station tabs with search, the playback
// controls and the favourites command.
//
// Owns: the database connection and its queries, the radio component FDarev,
// and (for the whole process) KanalList, UrlList and FavoriteList.
// Called by: main() (FormCreate before the event loop) and Qt's event loop.
// Thread: GUI thread only.
//
// The class is implemented across several files, one per concern:
//   FKorvel_Darev.cpp            layout, start-up, close, search, keep-alive
//   FKorvel_Darev.Playback.cpp   double-click, StartStream, play/pause
//   FKorvel_Darev.Favourites.cpp favourites command, tab change
//   FKorvel_Darev.SignUp.cpp     first-use gate
//   FKorvel_Darev.Update.cpp     update check at start-up
//   FKorvel_Darev.About.cpp      info button
#pragma once

#include "app/StationList.h"
#include "store/Database.h"
#include "store/TextList.h"

#include <QWidget>
#include <optional>

class QTabWidget;
class QLabel;
class QLineEdit;
class QToolButton;
class QFrame;
class TFMXRadio;

// Unit-level state: one of each per process, alive until it ends.
namespace darev {
extern store::TextList *KanalList;
extern store::TextList *UrlList;
extern store::TextList *FavoriteList;
extern QString CurrentURL;
extern bool Paused;
} // namespace darev

class TKorvel_Darev : public QWidget {
    Q_OBJECT
public:
    explicit TKorvel_Darev(QWidget *parent = nullptr);
    ~TKorvel_Darev() override;

    // The whole start-up. Returns an exit status when the program must end
    // without running the event loop (sign-up cancelled: 0; update installed:
    // 0; guarded block failed: 0 after its message); std::nullopt to show the
    // window and run. A failure of the connection, the sign-up gate, title,
    // caption or placement escapes as an exception (main shows it, exits 1).
    std::optional<int> FormCreate();

    // Controls, named as in the window's layout.
    QTabWidget *TabControl1 = nullptr;
    QWidget *TabItem1 = nullptr, *TabItem2 = nullptr, *TabItem3 = nullptr;
    QFrame *ListBox1 = nullptr;           // bottom bar
    StationList *TreeView1 = nullptr;     // all stations
    QToolButton *SpeedButton2 = nullptr;  // About
    QLabel *radyolabel = nullptr;         // status line
    StationList *TreeView2 = nullptr;     // search results
    StationList *TreeView3 = nullptr;     // favourites
    QFrame *ListBox2 = nullptr;           // frame of the search box
    QLineEdit *Edit1 = nullptr;           // search box
    QToolButton *SpeedButton3 = nullptr;  // favourites command
    QToolButton *SpeedButton9 = nullptr;  // play/pause

    store::Connection UniConnection1;
    store::Query UniQuery1{&UniConnection1};  // catalogue
    store::Query UniQuery2{&UniConnection1};  // release record
    store::Query UniQuery3{&UniConnection1};  // favourites upload
    store::Query kontrol{&UniConnection1};    // keep-alive

    TFMXRadio *radio() const { return FDarev; }
    double appVersion() const { return AppVer; }

    // Sets the named look of a button and re-polishes it.
    static void setLook(QWidget *w, const char *look);
    static QString look(const QWidget *w);
    // Sets the status line; its accessible name follows and the change is
    // announced to assistive technology.
    void setStatus(const QString &text);

    // Event handlers (public so tests can drive them like the event loop).
    void FormClose();
    void Edit1KeyDown(int key, const QString &textBefore);
    void TreeView1DblClick(StationList *sender);
    void SpeedButton9Click();
    void SpeedButton3Click();
    void TabControl1Change();
    void SpeedButton2Click();

protected:
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void buildLayout();
    void StartStream(const QString &url);
    void CheckConnection();
    // Step 4 of start-up; true when a newer release was installed and started.
    bool UpdateCheck();
    // Step 5 of start-up; false when the listener cancelled the sign-up.
    bool FirstUseGate();
    void loadCatalogue();   // step 9
    // Step 9g and FormClose: create and bind the radio component / destroy it.
    void CreateRadio();
    void DestroyRadio();
    void placeWindow();     // step 8

    TFMXRadio *FDarev = nullptr;
    double AppVer = 0;
    // Set while Play runs; a close request then waits until it returns.
    bool m_inPlay = false;
    bool m_closePending = false;
};

// The caption's version text: shortest general form, at most 15 significant
// digits, locale decimal separator, every "," then replaced by ".".
QString versionText(double v, const QLocale &locale);
// Left/top for a window of outer size `outer` on a desktop of size `screen`.
QPoint lowerRightPlace(const QSize &screen, const QSize &outer);
