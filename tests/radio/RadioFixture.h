// Shared pieces of the radio component's tests: the application object, a
// recorder for the three callbacks (one for the test program, so that a
// radio of any test records into it), and waits that keep the GUI thread's
// events flowing.
#pragma once

#include "radio/Radio.h"

#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace radiotest {

// The one application object of the test program (offscreen platform).
void ensureApp();

struct StatusCall {
    StreamId stream;
    QString text;
    int32_t progress;
};
struct InfoCall {
    StreamId stream;
    QString name;
    QString bitRate;
};
struct MetaCall {
    StreamId stream;
    QString title;
    bool onGuiThread;
};

// Everything the callbacks reported since the last reset(). Safe to read
// while the engine's thread reports titles.
class Recorder {
public:
    static void reset();
    static std::vector<StatusCall> status();
    static std::vector<InfoCall> info();
    static std::vector<MetaCall> meta();

    static void onStatus(StreamId stream, const QString &text, int32_t progress);
    static void onInfo(StreamId stream, const QString &name, const QString &bitRate);
    static void onMeta(StreamId stream, const QString &title);

    // Run inside the status callback (on the GUI thread), e.g. to act while a
    // start is still buffering; cleared by reset().
    static void setOnStatus(std::function<void(const StatusCall &)> hook);
};

// Handles GUI events until pred() holds or the timeout passes.
bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout);

// A fresh radio bound to a window of its own, all three callbacks recording.
struct BoundRadio {
    BoundRadio();
    ~BoundRadio();
    QWidget *owner;
    Radio *radio;
};

std::string env(const char *name); // vavurtest::requireEnv
QString qenv(const char *name);
// A unique id for URLs, so a request can be told from others.
std::string uniqueId();

} // namespace radiotest

// Readable QString values in failure messages.
#include <ostream>
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
