// The volume in the window: the volume button in the bottom bar (its icon
// says whether the sound is muted; a click opens a popup with the mute
// button, the volume slider and the choice to play the last station at
// start; the mouse wheel over it turns the volume), and the keys Ctrl+Up /
// Ctrl+Down (volume up and down by VolumeStep) and M (mute on and off).
// M is an ordinary letter in the search box: it types there, and mutes only
// while the search box does not have the focus.
//
// Owns: those controls and keys, and keeping the listener's choices in
// store::ListeningSettings: the volume and mute are read once, handed to
// the playback controller (which owns them from then on) and written back
// whenever they change, from any side (here or the desktop media controls).
// Made by: the main window's constructor, after the playback controller.
// Thread: GUI thread.
#pragma once

#include <QObject>

class PlaybackController;
class QCheckBox;
class QSlider;
class QToolButton;
class QWidget;

class VolumeControl : public QObject {
    Q_OBJECT
public:
    // One key press or wheel step of the volume.
    static constexpr int VolumeStep = 5; // per cent

    // Puts the button into `bar` at `x`, takes the keys of `window`.
    VolumeControl(QWidget *window, QWidget *bar, int x, PlaybackController *playback);

private:
    void stepVolume(int steps);
    void showVolume(double volume);
    void showMuted(bool muted);

    PlaybackController *m_playback;
    QToolButton *m_button;
    QToolButton *m_muteButton;
    QSlider *m_slider;
    QCheckBox *m_playLast;
};
