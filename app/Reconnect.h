// Reconnecting after a drop: watches a playing stream and, once it has
// ended without the listener stopping it, asks for the same station again
// after a growing wait (1 s, 2 s, 4 s ... at most 30 s apart), for at most
// 10 minutes from the drop.
//
// Owns: two timers (the watch over the playing stream, the wait before the
// next try) and the bookkeeping of one reconnect episode. It starts nothing
// itself: the playback controller plays the station when retryDue fires and
// reports the outcome back.
// Called by: the playback controller. Thread: GUI thread.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

// The waits between tries. A try is only made while it starts within
// `budgetMs` of the drop.
struct ReconnectPolicy {
    int firstMs = 1000;
    int maxMs = 30000;
    int budgetMs = 10 * 60 * 1000;
    // A stream that plays this long after a try ends the episode: the next
    // drop waits firstMs again. A station that drops right after every
    // reconnect therefore keeps backing off instead of retrying each second.
    int stableMs = 10000;
    // How often a playing stream is looked at.
    int watchMs = 500;

    // The wait before try `n` (0 = the first try after a drop).
    int delayMs(int n) const;
};

class Reconnector : public QObject {
    Q_OBJECT
public:
    explicit Reconnector(QObject *parent = nullptr);

    void setPolicy(const ReconnectPolicy &policy) { m_policy = policy; }
    const ReconnectPolicy &policy() const { return m_policy; }

    // Watches a stream that has started playing: `ended` is asked every
    // watchMs; the first time it says true, watching stops and dropped()
    // is emitted.
    void watch(std::function<bool()> ended);
    // Schedules the next try of the current episode (a drop starts one).
    // False, and nothing scheduled, once the next try would start later
    // than budgetMs after the drop.
    bool scheduleRetry();
    // The listener took over (pause, another station, close) or the player
    // gave up: no watch, no pending try, no episode.
    void cancel();

    // Between a drop and the end of its episode.
    bool reconnecting() const { return m_clock.isValid(); }
    // Tries scheduled in the current episode.
    int tries() const { return m_tries; }
    bool retryPending() const { return m_retry.isActive(); }

signals:
    void dropped();
    void retryDue();

private:
    void check();

    ReconnectPolicy m_policy;
    std::function<bool()> m_ended;
    QTimer m_watch, m_retry, m_stable;
    QElapsedTimer m_clock; // since the drop that started the episode
    int m_tries = 0;
};
