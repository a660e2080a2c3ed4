// The main window's info button shows the one About dialog modally with the
// caption "Hakında", every time it is pressed.
#include "app/FKorvel_Darev.h"
#include "dialogs/FAbout.h"
#include "UrlRecorder.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class InfoButtonTest : public QObject {
    Q_OBJECT
private slots:
    void showsAboutModallyWithCaption();
};

void InfoButtonTest::showsAboutModallyWithCaption() {
    UrlRecorder browser;
    TKorvel_Darev window;
    About = new TAbout();
    for (int round = 0; round < 2; ++round) {
        // A caption changed between showings must not carry over.
        About->setWindowTitle(QStringLiteral("Form1"));
        QString caption;
        bool modal = false, visible = false;
        // Queued before the button is pressed because SpeedButton2Click blocks while the dialog is
        // modal; the zero timer fires inside that nested event loop, where the dialog's state can
        // be sampled before it closes.
        QTimer::singleShot(0, About, [&] {
            caption = About->windowTitle();
            visible = About->isVisible();
            modal = QApplication::activeModalWidget() == About;
            if (round == 0)
                About->close();
            else
                About->SpeedButton1->click();
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Ends a dialog that nothing else closed, so a failure can't hang the run.
        connect(&watchdog, &QTimer::timeout, About, [] { About->done(42); });
        watchdog.start(5000);
        window.SpeedButton2Click();
        // A single-shot timer turns inactive once it fires, so this fails if the dialog needed the
        // 5000 ms rescue.
        QVERIFY(watchdog.isActive());
        QCOMPARE(caption, QStringLiteral("Hakında"));
        QVERIFY(visible);
        QVERIFY(modal);
        QVERIFY(!About->isVisible());
    }
    // The recorder spans both rounds, so two showings, one ended by close() and one by the click,
    // must open one page in total.
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(QString::fromUtf8(about::MakerWeb))});
    delete About;
    About = nullptr;
}

QTEST_MAIN(InfoButtonTest)
#include "InfoButtonTest.moc"
