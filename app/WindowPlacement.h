// Where the main window stands: 60 px from the lower right corner of the
// primary screen, counted from the outer edge of the window manager's frame.
//
// Owns: the outer size the window was last placed for, while the frame may
// still change, and the one it was last moved for (both in the frame's own
// pixels): the window is moved at
// most once for each outer size, so no move can answer a move of its own. A manager adds its frame only once the window is mapped, so
// after a show the place is worked out again whenever the window is shown,
// moved or resized, and at a few checks within the follow time: 5 s, or
// VAVUR_FRAME_FOLLOW_MS from the environment (whole milliseconds, 100 to
// 60000; anything else keeps 5 s), which the program's test under a real
// window manager shortens. After that a frame that changes, or a listener who
// moves the window, no longer moves it. Under X the frame is asked of the X
// server itself, in device pixels: on a scaled display (Qt's scale
// variables, Xft.dpi) the 60 px are the screen's logical pixels, as many
// device pixels as the window's device pixel ratio says.
// Called by: the start-up (place) and, as an event filter on the window, Qt's
// event loop. Thread: GUI thread.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

class WindowPlacement : public QObject {
public:
    // Watches `window` (and is destroyed with it).
    explicit WindowPlacement(QWidget *window);

    // The first place, for the outer size the platform knows now. Throws
    // when there is no screen to place the window on.
    void place();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    // Places the window again once a window manager has added its frame.
    void placeAgainForFrame();
    void followFrameAfterShow();
    // The outer frame, border included, in its own pixels: the X server's
    // device pixels (`ratio` of them to a logical one), else logical ones;
    // nothing while the X server does not show the window yet.
    struct Frame {
        QRect rect;
        qreal ratio;
    };
    std::optional<Frame> outerFrame() const;

    QWidget *m_window;
    // Set by place(), cleared at the end of the follow time.
    std::optional<QSize> m_placedOuter;
    std::optional<QSize> m_movedFor;
};

// Left/top for a window of outer size `outer` on a desktop of size `screen`,
// never left of or above the desktop.
QPoint lowerRightPlace(const QSize &screen, const QSize &outer);
