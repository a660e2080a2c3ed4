// The About dialog on its own: stored design, logo, the link button handing
// the maker's web address to the desktop's handler and closing the dialog.
#include "dialogs/AboutDialog.h"
#include "UrlRecorder.h"
#include "dialogs/SettingsDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class AboutDialogTest : public QObject {
    Q_OBJECT
private slots:
    void design_data();
    void design();
    void windowFrame();
    void logo();
    void linkOpensSiteAndCloses();
    void titleBarCloseOpensNothing();
    void secondShowingIsTheSame();
    void darkLook_data();
    void darkLook();
    void settingsButtonOpensTheSettingsWindow();
};

void AboutDialogTest::design_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    // The empty text makes design() skip the text comparison if this widget is a label, leaving
    // only its name and geometry checked.
    QTest::newRow("logo") << "ImageControl1" << QRect(8, 8, 105, 105) << QString();
    QTest::newRow("product") << "Label1" << QRect(128, 24, 145, 17) << "Korvel Vavur v2.0";
    QTest::newRow("mail") << "Label2" << QRect(128, 48, 145, 17) << QString::fromUtf8(about::MakerMail);
    QTest::newRow("link") << "SpeedButton1" << QRect(120, 80, 153, 22) << QString::fromUtf8(about::MakerHost);
}

void AboutDialogTest::design()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    AboutDialog dlg;
    auto *w = dlg.findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->geometry(), geometry);
    // A label is compared only when its row carries text, while a button's text is compared even
    // when empty.
    if (auto *l = qobject_cast<QLabel *>(w); l && !text.isEmpty())
        QCOMPARE(l->text(), text);
    if (auto *b = qobject_cast<QPushButton *>(w)) {
        QCOMPARE(b->text(), text);
        QVERIFY(b->isFlat());
    }
}

void AboutDialogTest::windowFrame()
{
    AboutDialog dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(dlg.size(), QSize(290, 124));
    // Equal minimum and maximum sizes mean the user cannot resize the dialog, so the fixed
    // geometries of the design rows keep fitting.
    QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
    const Qt::WindowFlags f = dlg.windowFlags();
    QVERIFY(f & Qt::WindowCloseButtonHint);
    QVERIFY(f & Qt::WindowSystemMenuHint);
    QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
    // The web address is the host's full address; the button shows its host.
    const QUrl web(QString::fromUtf8(about::MakerWeb));
    QVERIFY(web.scheme().startsWith(QLatin1String("http")));
    QCOMPARE(web.host(), QString::fromUtf8(about::MakerHost));
    QVERIFY(QString::fromUtf8(about::MakerMail).contains(QLatin1Char('@')));
}

void AboutDialogTest::logo()
{
    const QImage source(QString::fromUtf8(about::LogoResource));
    QCOMPARE(source.size(), QSize(128, 96));
    QVERIFY(source.hasAlphaChannel());
    QCOMPARE(qAlpha(source.pixel(0, 0)), 0);     // a transparent corner
    QVERIFY(qAlpha(source.pixel(64, 48)) > 200); // an opaque centre

    AboutDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QPixmap shown = dlg.m_logo->pixmap();
    QVERIFY(!shown.isNull());
    // Scaled to the frame, proportions kept, in the dialog's own pixels ...
    QCOMPARE(shown.deviceIndependentSize().toSize(), QSize(105, 78));
    // ... and drawn for the display's: on a scaled display (the test runs
    // at 200 % too) one pixel of the picture is one of the screen.
    const qreal ratio = dlg.devicePixelRatioF();
    QCOMPARE(shown.devicePixelRatio(), ratio);
    QCOMPARE(shown.size(), (QSizeF(105, 78) * ratio).toSize());
    // The drawing is the picture: the same transparent corner and opaque centre.
    const QImage image = shown.toImage();
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QVERIFY(qAlpha(image.pixel(image.width() / 2, image.height() / 2)) > 200);
}

void AboutDialogTest::linkOpensSiteAndCloses()
{
    UrlRecorder browser;
    AboutDialog dlg;
    bool wasVisible = false;
    // A zero timer fires only once an event loop runs, so the click lands inside exec(), after the
    // dialog has been shown. Clicking before exec() would test a hidden dialog.
    QTimer::singleShot(0, &dlg, [&] {
        wasVisible = dlg.isVisible();
        QTest::mouseClick(dlg.m_webSiteButton, Qt::LeftButton);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Without this a link that fails to close the dialog would hang the run in exec(). After 5
    // seconds the dialog ends with 42, a result that tells the timeout from a normal close.
    connect(&watchdog, &QTimer::timeout, &dlg, [&] { dlg.done(42); });
    watchdog.start(5000);
    const int result = dlg.exec();
    QVERIFY(wasVisible);
    QVERIFY2(result != 42, "the link button did not close the dialog");
    QVERIFY(!dlg.isVisible());
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(QString::fromUtf8(about::MakerWeb))});
}

void AboutDialogTest::titleBarCloseOpensNothing()
{
    UrlRecorder browser;
    AboutDialog dlg;
    QTimer::singleShot(0, &dlg, [&] { dlg.close(); });
    dlg.exec();
    QVERIFY(!dlg.isVisible());
    QVERIFY(browser.opened.isEmpty());
}

void AboutDialogTest::secondShowingIsTheSame()
{
    UrlRecorder browser;
    AboutDialog dlg;
    for (int round = 0; round < 2; ++round) {
        // Set before each showing, so the comparison below fails if exec() or the previous round
        // replaces the title.
        dlg.setWindowTitle(QStringLiteral("Hakında"));
        QString title, product, mail, host;
        qint64 logoKey = 0;
        // Values are only copied here and compared after exec(), because a failing QCOMPARE inside
        // the lambda would return from the lambda alone, not from the test.
        QTimer::singleShot(0, &dlg, [&] {
            title = dlg.windowTitle();
            product = dlg.m_productLabel->text();
            mail = dlg.m_mailLabel->text();
            host = dlg.m_webSiteButton->text();
            logoKey = dlg.m_logo->pixmap().cacheKey();
            dlg.m_webSiteButton->click();
        });
        dlg.exec();
        QCOMPARE(title, QStringLiteral("Hakında"));
        QCOMPARE(product, QStringLiteral("Korvel Vavur v2.0"));
        QCOMPARE(mail, QString::fromUtf8(about::MakerMail));
        QCOMPARE(host, QString::fromUtf8(about::MakerHost));
        // A null pixmap has cache key 0, so this proves the logo was still present in each round.
        QVERIFY(logoKey != 0);
        // The recorder outlives both rounds: one address after the first, two after the second, so
        // each click opens exactly one.
        QCOMPARE(browser.opened.size(), round + 1);
    }
}

// The dialog as the listener sees it carries the main window's dark look:
// its background, its texts light on it and the link in the look's pink.
void AboutDialogTest::darkLook_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("dark");
    // The points must stay clear of the widgets in design_data(). The label column ends before x =
    // 273, the logo frame before y = 113, and y = 44 lies between the product label (24 to 40) and
    // the mail label (from 48).
    QTest::newRow("background right of the texts") << QPoint(282, 4) << true;
    QTest::newRow("background below the logo") << QPoint(60, 120) << true;
    QTest::newRow("between the labels") << QPoint(200, 44) << true;
}

void AboutDialogTest::darkLook()
{
    QFETCH(QPoint, at);
    QFETCH(bool, dark);
    AboutDialog dlg;
    dlg.show();
    // The wait lets the window reach the screen before its pixels are grabbed.
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QImage shot = dlg.grab().toImage();
    const QColor c = shot.pixelColor(at);
    QCOMPARE(c.lightness() < 64, dark);
    // The product text is drawn light: the brightest pixel of its label.
    auto *label = dlg.findChild<QLabel *>(QStringLiteral("Label1"));
    QVERIFY(label);
    const QImage text = label->grab().toImage();
    // Glyphs cover few pixels and their edges blend into the background, so the maximum lightness
    // is taken rather than an average or one fixed point.
    int brightest = 0;
    for (int y = 0; y < text.height(); ++y)
        for (int x = 0; x < text.width(); ++x)
            brightest = std::max(brightest, text.pixelColor(x, y).lightness());
    QVERIFY2(brightest > 160, qPrintable(QString::number(brightest)));
}

// "Ayarlar" opens the settings window over the dialog, in the dark look, with
// the password masked; closing it leaves the About dialog as it was.
void AboutDialogTest::settingsButtonOpensTheSettingsWindow()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    AboutDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto *button = dlg.findChild<QPushButton *>(QStringLiteral("SettingsButton"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Ayarlar"));
    QVERIFY(dlg.rect().contains(button->geometry()));
    bool opened = false;
    QTimer::singleShot(0, [&] {
        auto *settings = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
        if (!settings)
            return;
        opened = true;
        QCOMPARE(settings->windowTitle(), QStringLiteral("Ayarlar"));
        QCOMPARE(settings->m_password->echoMode(), QLineEdit::Password);
        const QColor background = settings->grab().toImage().pixelColor(2, 2);
        QVERIFY2(background.lightness() < 64, qPrintable(background.name()));
        settings->reject();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(opened);
    QVERIFY(dlg.isVisible());
}

QTEST_MAIN(AboutDialogTest)
#include "AboutDialogTest.moc"
