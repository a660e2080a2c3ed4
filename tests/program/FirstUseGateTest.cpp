// The first-use gate as a listener meets it: the built program, copied with
// its engine library into an empty folder (no "Favlist.lst"), runs on a
// private Xvfb display against the local database; xdotool types into the
// sign-up dialog and presses its keys. Signing up writes the file and the row
// and the main window comes up; cancelling ends the program at once with exit
// status 0, writing nothing.
#include "TestDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

class signUpOnFirstUse : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString bin = QCoreApplication::applicationDirPath();
        for (const char *f : {"Vavur", "libbass.so"})
            ASSERT_TRUE(QFile::copy(bin + QLatin1Char('/') + QLatin1String(f),
                                    m_dir.path() + QLatin1Char('/') + QLatin1String(f)))
                << f << " is built beside this test";
        db.resetTables();
        db.addStation(QStringLiteral("Akustik"), QStringLiteral("http://127.0.0.1:9/a"));

        // -noreset: without it the server resets when its last client
        // leaves (setxkbmap below), dropping the layout and refusing the
        // next connection while it does.
        m_xvfb.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                      QStringLiteral("-noreset")});
        ASSERT_TRUE(m_xvfb.waitForStarted(10000)) << "Xvfb";
        QByteArray number;
        QElapsedTimer t;
        t.start();
        while (!number.contains('\n') && t.elapsed() < 20000 && m_xvfb.state() == QProcess::Running) {
            m_xvfb.waitForReadyRead(200);
            number += m_xvfb.readAllStandardOutput();
        }
        ASSERT_TRUE(number.contains('\n')) << "Xvfb gave no display number";
        m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        // A Turkish keyboard: xdotool then types Turkish letters with keys
        // the layout has, instead of remapping a key for each letter (which
        // a busy program may read after the mapping was already undone).
        QProcess xkb;
        xkb.start(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), m_display, QStringLiteral("tr")});
        ASSERT_TRUE(xkb.waitForFinished(10000) && xkb.exitCode() == 0) << "setxkbmap tr";
    }

    void TearDown() override
    {
        if (m_vavur.state() != QProcess::NotRunning) {
            m_vavur.kill();
            m_vavur.waitForFinished(10000);
        }
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(10000)) {
            m_xvfb.kill();
            m_xvfb.waitForFinished(5000);
        }
    }

    QString favPath() const { return m_dir.path() + QStringLiteral("/Favlist.lst"); }

    void startProgram()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_vavur.setProcessEnvironment(env);
        m_vavur.setProcessChannelMode(QProcess::ForwardedChannels);
        // Started from elsewhere: the program finds its files by its own path.
        m_vavur.setWorkingDirectory(QDir::tempPath());
        m_vavur.start(m_dir.path() + QStringLiteral("/Vavur"), {});
        ASSERT_TRUE(m_vavur.waitForStarted(10000));
    }

    // Runs xdotool on the test's display; its output, trimmed.
    QString xdo(const QStringList &args, int timeoutMs = 20000)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        EXPECT_TRUE(p.waitForFinished(timeoutMs)) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(p.exitCode(), 0) << args.join(QLatin1Char(' ')).toStdString() << ": "
                                   << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // The window with this exact caption, once it is mapped; its id.
    QString waitForWindow(const QString &caption)
    {
        return xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), QLatin1Char('^') + caption + QLatin1Char('$')})
            .section(QLatin1Char('\n'), 0, 0);
    }

    QString openSignUp()
    {
        const QString w = waitForWindow(QStringLiteral("Kayıt"));
        EXPECT_FALSE(w.isEmpty());
        xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), w});
        return w;
    }

    void type(const QString &text)
    {
        xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }
    void key(const char *k) { xdo({QStringLiteral("key"), QString::fromLatin1(k)}); }

    static bool waitUntil(const std::function<bool()> &done, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    vavurtest::TestDb db;
    QProcess m_vavur;

private:
    QTemporaryDir m_dir;
    QProcess m_xvfb;
    QString m_display;
};

TEST_F(signUpOnFirstUse, SigningUpWritesTheFileAndTheRowThenOpensTheWindow)
{
    startProgram();
    openSignUp();
    // Not every Turkish capital reaches the program through xdotool (Ç, Ö
    // and Ü come out small); these letters do.
    const QString name = QStringLiteral("Ayşe Gül Işıkçı İnce Şahin");
    const QString mail = QStringLiteral("ayse.gul@posta.com.tr");
    type(name);
    key("Return"); // on to the address field
    type(mail);
    key("Return"); // sign up

    EXPECT_FALSE(waitForWindow(QStringLiteral("Korvel - Vavur v2")).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !db.listenerRows(mail).empty(); }, 20000)) << "no row stored";
    const std::vector<vavurtest::ListenerRow> rows = db.allListenerRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].adSoyad, name);
    EXPECT_EQ(rows[0].mailAdres, mail);
    EXPECT_EQ(rows[0].favList, mail + QStringLiteral("\r\n"));

    QFile f(favPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), mail.toLatin1() + "\r\n");
    EXPECT_EQ(m_vavur.state(), QProcess::Running) << "the main window runs on";
}

class Cancelling : public signUpOnFirstUse, public testing::WithParamInterface<const char *> {
public:
    void cancel(const QString &window)
    {
        const std::string how = GetParam();
        if (how == "Escape") {
            key("Escape");
        } else {
            // The middle of "Vazgeç" (at 176, 120, size 105 x 33).
            xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("228"),
                 QStringLiteral("136"), QStringLiteral("click"), QStringLiteral("1")});
        }
    }
};

TEST_P(Cancelling, EndsAtOnceWithStatusZeroWritingNothing)
{
    startProgram();
    const QString w = openSignUp();
    // Entries that would pass the checks: nothing of them may be kept.
    type(QStringLiteral("Ali Veli"));
    key("Tab");
    type(QStringLiteral("ali@posta.com"));
    cancel(w);

    ASSERT_TRUE(m_vavur.waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(m_vavur.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_vavur.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(favPath()));
    EXPECT_TRUE(db.allListenerRows().empty());
}

INSTANTIATE_TEST_SUITE_P(signUpOnFirstUse, Cancelling, testing::Values("Escape", "VazgecButton"),
                         [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
