// Runs an event handler for a widget's signal or event filter so that a
// failure it throws reaches the application's default error report
// (QApplication::notify) without unwinding through the toolkit's own frames.
// Qt Widgets is built without exception support: an exception thrown through
// a button's mouse handling skips that code's cleanup (leaked events and
// guarded pointers, state left half-changed). The failure is therefore caught
// at the handler's edge and rethrown from an event of its own once the current
// event is over; the frames it then crosses are only the application's
// dispatch of that event.
// Called by: slots of the main window and the dialogs. Thread: GUI thread.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <exception>
#include <utility>

namespace ui {

namespace detail {

class DeferredFailure : public QObject {
public:
    explicit DeferredFailure(std::exception_ptr e) : m_e(std::move(e)) {}
    static QEvent::Type type()
    {
        static const auto t = QEvent::Type(QEvent::registerEventType());
        return t;
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != type())
            return QObject::event(e);
        deleteLater();
        std::rethrow_exception(m_e);
    }

private:
    std::exception_ptr m_e;
};

} // namespace detail

template <class F>
void runHandler(F &&handler)
{
    try {
        std::forward<F>(handler)();
    } catch (...) {
        auto *carrier = new detail::DeferredFailure(std::current_exception());
        QCoreApplication::postEvent(carrier, new QEvent(detail::DeferredFailure::type()));
    }
}

} // namespace ui
