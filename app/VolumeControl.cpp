/*
 * Builds the volume button with its popup and the shortcuts, and keeps them in step with the
 * playback controller and the stored settings. Slider, mute button, wheel and keys change nothing
 * on screen themselves: they call the controller's setVolume or setMuted, and its volumeChanged
 * and mutedChanged signals then update the controls and save the value. The check box alone goes
 * straight to the store. The controller counts volume as a fraction, the slider in whole per cent.
 */
#include "app/VolumeControl.h"
#include "app/MainWindowLayout.h"
#include "app/PlaybackController.h"
#include "app/Texts.h"
#include "store/ListeningSettings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidgetAction>
#include <cmath>

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

// The wheel over the volume button turns the volume, a notch a step.
class WheelSteps : public QObject {
public:
    // The watched widget is also the parent, so the filter lives exactly as long as the widget and
    // nobody has to keep or delete it.
    WheelSteps(QWidget *widget, std::function<void(int)> step) : QObject(widget), m_step(std::move(step))
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        // Touchpads send fractions of a notch: they add up to whole steps.
        m_delta += static_cast<QWheelEvent *>(event)->angleDelta().y();
        // A step is 120 units: three touchpad events of 50 add up to 150, which gives one step and
        // leaves 30 for the next event. Division truncates towards zero, so -150 likewise gives -1
        // and leaves -30.
        const int steps = m_delta / QWheelEvent::DefaultDeltasPerStep;
        m_delta -= steps * QWheelEvent::DefaultDeltasPerStep;
        if (steps != 0)
            m_step(steps);
        // A wheel event is consumed even when it completes no step, so it never reaches the
        // button's own handling.
        return true;
    }

private:
    std::function<void(int)> m_step;
    int m_delta = 0;
};

} // namespace

VolumeControl::VolumeControl(QWidget *window, QWidget *bar, int x, PlaybackController *playback)
    : QObject(window), m_playback(playback)
{
    // Restored before the controller's signals are connected below, so handing the saved values
    // over does not write them back to the store.
    const store::ListeningSettings saved = store::loadListeningSettings();
    m_playback->setVolume(saved.volume);
    m_playback->setMuted(saved.muted);

    m_button = new QToolButton(bar);
    m_button->setObjectName(QString::fromLatin1(layout::VolumeButton));
    m_button->setGeometry(x, 0, 28, layout::BarHeight);
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setAutoRaise(true);
    m_button->setIconSize(QSize(22, 22));
    m_button->setAccessibleName(u8(texts::AccVolumeButton));
    m_button->setPopupMode(QToolButton::InstantPopup);
    // No menu arrow: the button is too narrow for one.
    m_button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));

    auto *menu = new QMenu(m_button);
    auto *panel = new QWidget(menu);
    auto *rows = new QVBoxLayout(panel);
    rows->setContentsMargins(8, 6, 8, 6);
    auto *row = new QHBoxLayout;
    m_muteButton = new QToolButton(panel);
    m_muteButton->setObjectName(QString::fromLatin1(layout::MuteButton));
    m_muteButton->setCheckable(true);
    m_muteButton->setIconSize(QSize(20, 20));
    m_muteButton->setToolTip(u8(texts::MuteText));
    m_muteButton->setAccessibleName(u8(texts::AccMuteButton));
    m_slider = new QSlider(Qt::Horizontal, panel);
    m_slider->setObjectName(QString::fromLatin1(layout::VolumeSlider));
    m_slider->setRange(0, 100);
    m_slider->setSingleStep(VolumeStep);
    m_slider->setPageStep(4 * VolumeStep);
    m_slider->setFixedWidth(150);
    m_slider->setAccessibleName(u8(texts::AccVolumeSlider));
    row->addWidget(m_muteButton);
    row->addWidget(m_slider);
    rows->addLayout(row);
    m_playLast = new QCheckBox(u8(texts::PlayLastAtStart), panel);
    m_playLast->setObjectName(QString::fromLatin1(layout::PlayLastCheck));
    m_playLast->setChecked(saved.playLastStationAtStart);
    rows->addWidget(m_playLast);
    auto *action = new QWidgetAction(menu);
    // The action takes ownership of the panel and lets the menu show it as a single entry.
    action->setDefaultWidget(panel);
    menu->addAction(action);
    m_button->setMenu(menu);

    connect(m_slider, &QSlider::valueChanged, this, [this](int v) { m_playback->setVolume(v / 100.0); });
    connect(m_muteButton, &QToolButton::toggled, this, [this](bool on) { m_playback->setMuted(on); });
    connect(m_playLast, &QCheckBox::toggled, this, [](bool on) { store::savePlayLastStationAtStart(on); });
    new WheelSteps(m_button, [this](int steps) { stepVolume(steps); });

    // Whoever changed it (this window, the desktop media controls), the
    // controls show it and the next start finds it.
    connect(m_playback, &PlaybackController::volumeChanged, this, [this](double v) {
        showVolume(v);
        store::saveVolume(v);
    });
    connect(m_playback, &PlaybackController::mutedChanged, this, [this](bool muted) {
        showMuted(muted);
        store::saveMuted(muted);
    });

    auto *up = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up), window);
    connect(up, &QShortcut::activated, this, [this] { stepVolume(1); });
    auto *down = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down), window);
    connect(down, &QShortcut::activated, this, [this] { stepVolume(-1); });
    // A letter: the search box takes it as text while it has the focus.
    auto *mute = new QShortcut(QKeySequence(Qt::Key_M), window);
    connect(mute, &QShortcut::activated, this, [this] { m_playback->setMuted(!m_playback->muted()); });

    // The saved values were set before the connections existed, so the first display has to be
    // made by hand.
    showVolume(m_playback->volume());
    showMuted(m_playback->muted());
}

void VolumeControl::stepVolume(int steps)
{
    // From the step the volume is nearest to, so that steps land on whole
    // steps whatever a desktop client set before.
    const double at = std::round(m_playback->volume() * 100.0 / VolumeStep);
    // With a volume of 0.52, 10.4 rounds to step 10: one step up gives 0.55, one down 0.45.
    m_playback->setVolume((at + steps) * VolumeStep / 100.0);
}

void VolumeControl::showVolume(double volume)
{
    // Unblocked, setValue would emit valueChanged and send the rounded per cent back to the
    // controller, turning 0.333 into 0.33.
    const QSignalBlocker quiet(m_slider);
    // Rounded, not truncated: 0.29 * 100.0 falls just below 29 in floating point and would show as
    // 28.
    m_slider->setValue(int(std::lround(volume * 100.0)));
    m_button->setToolTip(QStringLiteral("%1 %2%").arg(u8(texts::AccVolumeButton)).arg(m_slider->value()));
}

void VolumeControl::showMuted(bool muted)
{
    const QIcon icon(muted ? QStringLiteral(":/icons/muted.svg") : QStringLiteral(":/icons/volume.svg"));
    m_button->setIcon(icon);
    m_muteButton->setIcon(icon);
    // Keeps setChecked from emitting toggled, which would call setMuted again from within the
    // controller's own signal.
    const QSignalBlocker quiet(m_muteButton);
    m_muteButton->setChecked(muted);
}
