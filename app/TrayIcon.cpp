#include "app/TrayIcon.h"

#include "app/MainWindow.h"
#include "app/MainWindowLayout.h"
#include "app/NowPlaying.h"
#include "app/PlaybackController.h"
#include "app/Texts.h"
#include "ui/PlainText.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

} // namespace

TrayIcon *TrayIcon::create(MainWindow *window, PlaybackController *playback)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    return new TrayIcon(window, playback);
}

TrayIcon::TrayIcon(MainWindow *window, PlaybackController *playback)
    : QObject(window), m_window(window), m_playback(playback)
{
    // The menu is a top-level widget of its own: owned here, not by the
    // window, so that it never counts as one of the window's children.
    m_menu = new QMenu;
    m_menu->setObjectName(QString::fromLatin1(layout::TrayMenu));
    m_playPause = m_menu->addAction(QString(), this, [this] { playOrPause(); });
    m_playPause->setObjectName(QString::fromLatin1(layout::TrayPlayPause));
    m_mute = m_menu->addAction(u8(texts::MuteText));
    m_mute->setObjectName(QString::fromLatin1(layout::TrayMute));
    m_mute->setCheckable(true);
    // triggered, not toggled: follow() sets the mark without a command.
    connect(m_mute, &QAction::triggered, this, [this](bool on) { m_playback->setMuted(on); });
    m_showHide = m_menu->addAction(QString(), this, [this] { toggleWindow(); });
    m_showHide->setObjectName(QString::fromLatin1(layout::TrayShowHide));
    m_menu->addSeparator();
    QAction *quitAction = m_menu->addAction(u8(texts::TrayQuit), this, [this] { quit(); });
    quitAction->setObjectName(QString::fromLatin1(layout::TrayQuit));
    connect(m_menu, &QMenu::aboutToShow, this, [this] { follow(); });

    m_icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/radio.svg")), this);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            toggleWindow();
    });
    connect(playback, &PlaybackController::changed, this, [this] { follow(); });
    connect(playback, &PlaybackController::mutedChanged, this, [this] { follow(); });
    connect(playback->nowPlaying(), &NowPlaying::changed, this, [this] { follow(); });
    // The window's close held back by a start is carried out on releaseDue
    // (the window listens first); a hidden window's close ends nothing by
    // itself.
    connect(playback, &PlaybackController::releaseDue, this, [this] {
        if (m_quitting && !m_window->isVisible())
            QCoreApplication::quit();
    });
    follow();
    m_icon->show();
}

// The icon goes before the menu it shows.
TrayIcon::~TrayIcon()
{
    delete m_icon;
    delete m_menu;
}

void TrayIcon::toggleWindow()
{
    if (m_window->isVisible() && !m_window->isMinimized()) {
        m_window->hide();
    } else {
        m_window->showNormal();
        m_window->raise();
        m_window->activateWindow();
    }
    follow();
}

void TrayIcon::playOrPause()
{
    // As the window's button: a pause while anything plays or starts, a
    // resume of the station asked for when paused.
    if (m_playback->paused())
        m_window->resume();
    else if (m_playback->state() != PlaybackController::State::Stopped)
        m_window->togglePlayPause();
}

void TrayIcon::quit()
{
    // A hidden window's close does not end the event loop by itself.
    m_quitting = true;
    if (m_window->close())
        QCoreApplication::quit();
}

void TrayIcon::follow()
{
    const NowPlaying *now = m_playback->nowPlaying();
    const bool playing = m_playback->state() != PlaybackController::State::Stopped && !m_playback->paused();
    m_playPause->setText(u8(playing ? texts::TrayPause : texts::TrayPlay));
    m_playPause->setEnabled(playing || (m_playback->paused() && !m_playback->stationUrl().isEmpty()));
    m_mute->setChecked(m_playback->muted());
    const bool shown = m_window->isVisible() && !m_window->isMinimized();
    m_showHide->setText(u8(shown ? texts::TrayHide : texts::TrayShow));

    // Station texts are text: a tooltip would read them as markup
    // (ui::plainToolTip).
    QString tip = u8(texts::AppTitle);
    if (!now->stationName().isEmpty())
        tip += QLatin1Char('\n') + now->stationName();
    if (!now->lineText().isEmpty())
        tip += QLatin1Char('\n') + now->lineText();
    m_icon->setToolTip(ui::plainToolTip(tip));
}
