/*
 * Gives the radio tests one QApplication, a program-wide record of what the callbacks reported,
 * and a radio already wired to that record. BoundRadio passes the static Recorder functions to its
 * radio; they append to shared vectors under one mutex, and tests read copies back. Since the
 * reports of all such radios land in the same vectors, a test resets the recorder before it starts
 * one. waitUntil handles the calling thread's events between checks of its condition.
 */
#include "RadioFixture.h"
#include "TestEnv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <mutex>

namespace radiotest {

void ensureApp()
{
    if (QCoreApplication::instance())
        return;
    // QApplication keeps references to argc and argv for its whole life, so they are static. The
    // object itself is never deleted.
    static int argc = 1;
    static char arg0[] = "radio_test";
    static char *argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
}

namespace {
std::mutex mutex;
std::vector<StatusCall> statusCalls;
std::vector<InfoCall> infoCalls;
std::vector<MetaCall> metaCalls;
std::function<void(const StatusCall &)> statusHook;
} // namespace

void Recorder::reset()
{
    std::lock_guard lock(mutex);
    statusCalls.clear();
    infoCalls.clear();
    metaCalls.clear();
    statusHook = nullptr;
}

std::vector<StatusCall> Recorder::status()
{
    std::lock_guard lock(mutex);
    return statusCalls;
}

std::vector<InfoCall> Recorder::info()
{
    std::lock_guard lock(mutex);
    return infoCalls;
}

std::vector<MetaCall> Recorder::meta()
{
    std::lock_guard lock(mutex);
    return metaCalls;
}

void Recorder::onStatus(StreamId stream, const QString &text, int32_t progress)
{
    // The hook is copied under the lock and called after it is released: a hook that starts
    // another play or reads the recorder comes back to this non-recursive mutex and would
    // otherwise deadlock.
    std::function<void(const StatusCall &)> hook;
    {
        std::lock_guard lock(mutex);
        statusCalls.push_back({stream, text, progress});
        hook = statusHook;
    }
    if (hook)
        hook({stream, text, progress});
}

void Recorder::onInfo(StreamId stream, const QString &name, const QString &bitRate)
{
    std::lock_guard lock(mutex);
    infoCalls.push_back({stream, name, bitRate});
}

void Recorder::onMeta(StreamId stream, const QString &title)
{
    const bool gui = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    std::lock_guard lock(mutex);
    metaCalls.push_back({stream, title, gui});
}

void Recorder::setOnStatus(std::function<void(const StatusCall &)> hook)
{
    std::lock_guard lock(mutex);
    statusHook = std::move(hook);
}

bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the sleep keeps the loop from
        // spinning.
        QThread::msleep(10);
    }
    return true;
}

BoundRadio::BoundRadio()
{
    ensureApp();
    owner = new QWidget;
    radio = new Radio;
    radio->bindToWindow(owner);
    // Set after bindToWindow, which clears callbacks set earlier.
    radio->setStatusCallback(&Recorder::onStatus);
    radio->setStationInfoCallback(&Recorder::onInfo);
    radio->setTitleCallback(&Recorder::onMeta);
}

BoundRadio::~BoundRadio()
{
    delete radio;
    delete owner;
}

std::string env(const char *name) { return vavurtest::requireEnv(name); }

QString qenv(const char *name) { return QString::fromStdString(env(name)); }

std::string uniqueId()
{
    static std::atomic<int> n{0};
    return std::to_string(QCoreApplication::applicationPid()) + "-" + std::to_string(++n);
}

} // namespace radiotest
