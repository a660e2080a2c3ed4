/*
 * Runs an episode as a cycle of check(), scheduleRetry() and watch(), with a valid m_clock as the
 * mark that one is open; m_stable or cancel() closes it.
 */
#include "app/Reconnect.h"

#include <algorithm>

int ReconnectPolicy::delayMs(int n) const
{
    // Doubling stops at the cap long before it could overflow.
    qint64 d = firstMs;
    // With the default policy n = 4 gives 16000, while n = 5 reaches 32000 and is returned as
    // 30000.
    for (int i = 0; i < n && d < maxMs; ++i)
        d *= 2;
    return int(std::min<qint64>(d, maxMs));
}

Reconnector::Reconnector(QObject *parent) : QObject(parent)
{
    m_retry.setSingleShot(true);
    m_stable.setSingleShot(true);
    connect(&m_watch, &QTimer::timeout, this, &Reconnector::check);
    connect(&m_retry, &QTimer::timeout, this, &Reconnector::retryDue);
    connect(&m_stable, &QTimer::timeout, this, [this] {
        m_clock.invalidate();
        m_tries = 0;
    });
}

void Reconnector::watch(std::function<bool()> ended)
{
    m_ended = std::move(ended);
    m_retry.stop();
    m_watch.start(m_policy.watchMs);
    if (reconnecting())
        m_stable.start(m_policy.stableMs);
}

void Reconnector::check()
{
    if (!m_ended || !m_ended())
        return;
    m_watch.stop();
    m_stable.stop();
    // Cleared before dropped() is emitted, since a slot may call watch() at once and set a new
    // one.
    m_ended = nullptr;
    if (!reconnecting()) {
        m_clock.start();
        m_tries = 0;
    }
    emit dropped();
}

bool Reconnector::scheduleRetry()
{
    if (!reconnecting())
        return false;
    const int wait = m_policy.delayMs(m_tries);
    // The wait counts too: 580 s after the drop, a wait of 30 s would pass 600 s and is refused.
    if (m_clock.elapsed() + wait > m_policy.budgetMs)
        return false;
    ++m_tries;
    m_retry.start(wait);
    return true;
}

void Reconnector::cancel()
{
    m_watch.stop();
    m_retry.stop();
    m_stable.stop();
    m_ended = nullptr;
    m_clock.invalidate();
    m_tries = 0;
}
