#include "app/WindowPlacement.h"

#include "app/MainWindowLayout.h"
#include "store/Settings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#ifdef VAVUR_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

constexpr int DefaultFrameFollowMs = 5000;

int frameFollowMs()
{
    return store::timeFromEnvironment("VAVUR_FRAME_FOLLOW_MS", 100, 60000).value_or(DefaultFrameFollowMs);
}

// The outermost window the window manager has put around `id` (the window
// itself when there is no manager), border included, in screen coordinates;
// an empty rectangle while the window is not mapped; nothing when the
// platform is not X.
std::optional<QRect> x11OuterFrame([[maybe_unused]] WId id)
{
#ifndef VAVUR_HAVE_XCB
    return std::nullopt;
#else
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return std::nullopt;
    xcb_connection_t *c = x11->connection();
    xcb_window_t w = xcb_window_t(id);
    // Before the window is mapped the server still has the place it was
    // created at: Qt hands it the window's place only as it maps it.
    xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    if (!viewable)
        return QRect();
    for (;;) {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!tree)
            return std::nullopt;
        const xcb_window_t parent = tree->parent, root = tree->root;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            break;
        w = parent;
    }
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!g)
        return std::nullopt;
    // X places a window by the outer corner of its border, which runs round it.
    const QRect r(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
    std::free(g);
    return r;
#endif
}

} // namespace

QPoint lowerRightPlace(const QSize &screen, const QSize &outer)
{
    // A screen too small for the window keeps its top and left edges, title
    // bar and close button included, on the screen.
    return {std::max(0, screen.width() - outer.width() - layout::CornerMargin),
            std::max(0, screen.height() - outer.height() - layout::CornerMargin)};
}

WindowPlacement::WindowPlacement(QWidget *window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

void WindowPlacement::place()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        throw std::runtime_error("No screen to place the window on");
    m_window->adjustSize();
    // The native window tells its frame where the platform knows it already.
    (void)m_window->winId();
    const QSize outer = m_window->frameGeometry().size();
    m_window->move(screen->geometry().topLeft() + lowerRightPlace(screen->geometry().size(), outer));
    // A window manager adds its frame only once the window is mapped; the
    // place is then worked out again for the real outer size.
    m_placedOuter = outer;
    m_movedFor.reset();
}

bool WindowPlacement::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_window && (e->type() == QEvent::Show || e->type() == QEvent::Move || e->type() == QEvent::Resize))
        placeAgainForFrame();
    if (o == m_window && e->type() == QEvent::Show)
        followFrameAfterShow();
    return false;
}

std::optional<WindowPlacement::Frame> WindowPlacement::outerFrame() const
{
    // Under X the frame is asked of the server itself: what Qt remembers of
    // it may date from before the manager had finished with it. The server
    // counts device pixels.
    if (const std::optional<QRect> x11 = x11OuterFrame(m_window->winId())) {
        if (x11->isEmpty())
            return std::nullopt;
        const QWindow *native = m_window->windowHandle();
        return Frame{*x11, native ? native->devicePixelRatio() : 1.0};
    }
    return Frame{m_window->frameGeometry(), 1.0};
}

void WindowPlacement::placeAgainForFrame()
{
    // The frame counts on every side: its outer size is what the platform
    // says once the window manager has put it around the window. That may be
    // known only some time after the window was shown, and without a move of
    // the window itself (a manager that keeps the client where it was asked
    // to be), so the place follows the outer size until it is settled.
    if (!m_placedOuter)
        return;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const std::optional<Frame> known = outerFrame();
    if (!known)
        return;
    // The place is worked out in the frame's own pixels (the X server's
    // device pixels on a scaled display, where Qt keeps a screen's top left
    // corner and scales the rest): a frame border of a device pixel or two
    // is no whole logical pixel.
    const QRect frame = known->rect;
    const qreal ratio = known->ratio;
    const QPoint origin = screen->geometry().topLeft();
    const QSize desk = (QSizeF(screen->geometry().size()) * ratio).toSize();
    const int margin = qRound(layout::CornerMargin * ratio);
    const QPoint place = origin
                         + QPoint(std::max(0, desk.width() - frame.width() - margin),
                                  std::max(0, desk.height() - frame.height() - margin));
    m_placedOuter = frame.size();
    // The window moves by whole logical pixels, some device pixels each: on
    // a scaled display the frame may end up to a device pixel or two short.
    const int slack = int(std::ceil(ratio)) - 1;
    const QPoint off = place - frame.topLeft();
    if (std::abs(off.x()) <= slack && std::abs(off.y()) <= slack)
        return;
    // One move for each outer size: the move's own Move event, or a manager
    // that keeps the window a pixel off, can never start another one.
    if (m_movedFor == frame.size())
        return;
    m_movedFor = frame.size();
    // The same shift for the window as for its frame.
    m_window->move(m_window->pos() + (QPointF(off) / ratio).toPoint());
}

void WindowPlacement::followFrameAfterShow()
{
    // Checks after the window manager had time to add its frame; after the
    // last one the place is final.
    // A shorter follow time keeps the same checks, closer together.
    const int follow = frameFollowMs();
    for (const int ms : {50, 250, 1000, 2000, 3500})
        QTimer::singleShot(ms * follow / DefaultFrameFollowMs, this, [this] { placeAgainForFrame(); });
    QTimer::singleShot(follow, this, [this] {
        placeAgainForFrame();
        m_placedOuter.reset();
        m_movedFor.reset();
    });
}
