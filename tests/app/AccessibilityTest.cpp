// What a screen reader is told when the main window changes: the status line
// and the play/pause button announce their new names. Runs where an
// accessibility bridge is active (X11 with the AT-SPI bus; see
// with_accessibility.sh); without one Qt passes no events on, and the test
// fails rather than pass unseen.
#include "AppTestSupport.h"

#include "app/MainWindow.h"
#include "app/Texts.h"
#include "ui/Style.h"

#include <QAccessible>
#include <QDeadlineTimer>
#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

using apptest::controlsOf;

namespace {

struct Heard {
    QObject *object;
    QAccessible::Event type;
    QString name; // the name a reader would fetch on hearing the event
};

std::vector<Heard> g_heard;

void handler(QAccessibleEvent *e)
{
    QAccessibleInterface *i = e->accessibleInterface();
    g_heard.push_back({e->object(), e->type(), i ? i->text(QAccessible::Name) : QString()});
}

class MainWindowAnnouncements : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        apptest::app();
        QAccessible::installUpdateHandler(&handler);
        QDeadlineTimer deadline(5000);
        while (!QAccessible::isActive() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    static void TearDownTestSuite() { QAccessible::installUpdateHandler(nullptr); }
    void SetUp() override
    {
        ASSERT_TRUE(QAccessible::isActive()) << "no accessibility bridge: run under with_accessibility.sh";
        g_heard.clear();
    }

    // Whether a NameChanged event for `o` came with `name` readable.
    static bool announced(QObject *o, const QString &name)
    {
        for (const Heard &h : g_heard)
            if (h.object == o && h.type == QAccessible::NameChanged && h.name == name)
                return true;
        return false;
    }
};

TEST_F(MainWindowAnnouncements, EveryStatusLineChange)
{
    MainWindow w;
    w.show();
    const char *lines[] = {"Şu anda Rock FM dinlemektesiniz...", texts::StationDown,
                           "Şu anda Şarkı FM dinlemektesiniz..."};
    for (const char *line : lines) {
        g_heard.clear();
        w.setStatus(QString::fromUtf8(line));
        EXPECT_TRUE(announced(controlsOf(w).statusLabel, QString::fromUtf8(line))) << line;
    }
}

TEST_F(MainWindowAnnouncements, EveryPlayPauseLookChange)
{
    MainWindow w;
    w.show();
    const std::pair<const char *, const char *> looks[] = {
        {ui::LookPause, ui::AccPause}, {ui::LookPlay, ui::AccPlay}, {ui::LookPause, ui::AccPause}};
    for (const auto &[look, spoken] : looks) {
        g_heard.clear();
        ui::setLook(controlsOf(w).playPauseButton, look);
        EXPECT_TRUE(announced(controlsOf(w).playPauseButton, QString::fromUtf8(spoken))) << look;
    }
}

} // namespace
