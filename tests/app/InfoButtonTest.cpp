// The main window's info button shows its one About dialog modally with the
// caption "Hakında", every time it is pressed.
#include "UrlRecorder.h"
#include "app/MainWindow.h"
#include "dialogs/AboutDialog.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class InfoButtonTest : public QObject {
    Q_OBJECT
private slots:
    void showsAboutModallyWithCaption();
};

void InfoButtonTest::showsAboutModallyWithCaption()
{
    UrlRecorder browser;
    MainWindow window;
    QPointer<AboutDialog> first;
    for (int round = 0; round < 2; ++round) {
        // A caption changed between showings must not carry over.
        if (AboutDialog *about = window.aboutDialog())
            about->setWindowTitle(QStringLiteral("Form1"));
        QPointer<AboutDialog> shown;
        QString caption;
        bool visible = false;
        QTimer::singleShot(0, &window, [&] {
            // Only a modal dialog is the active modal widget.
            shown = qobject_cast<AboutDialog *>(QApplication::activeModalWidget());
            if (!shown)
                return;
            caption = shown->windowTitle();
            visible = shown->isVisible();
            if (round == 0)
                shown->close();
            else
                shown->m_webSiteButton->click();
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, &window, [] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                dialog->done(42);
        });
        watchdog.start(5000);
        window.showAbout();
        QVERIFY(watchdog.isActive());
        QVERIFY(shown);
        QCOMPARE(shown.data(), window.aboutDialog());
        if (round == 0)
            first = shown;
        else
            QCOMPARE(shown.data(), first.data());
        QCOMPARE(caption, QStringLiteral("Hakında"));
        QVERIFY(visible);
        QVERIFY(!shown->isVisible());
    }
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(QString::fromUtf8(about::MakerWeb))});
}

QTEST_MAIN(InfoButtonTest)
#include "InfoButtonTest.moc"
