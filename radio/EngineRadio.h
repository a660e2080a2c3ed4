// EngineRadio: the radio backend on our stream engine, reached through the
// engine library binding (EngineLibrary.h). The engine is portable, so this
// one player serves Linux and Windows alike.
//
// Owns: at most one engine stream at a time (m_stream) and its metadata
// sync. Created and owned by the facade Radio.
// Threads: every operation runs on the GUI thread; play() has the engine
// open the stream on a short-lived thread while the GUI thread handles
// events, so the window stays alive during a start. The engine calls
// titleChangedSync on a thread of its own; that path reads
// activeEngineRadio, m_stream and m_titleCallback, which are
// written only on the GUI thread and kept atomic so each read sees a whole
// value. No lock is held across an engine call.
#pragma once

#include "engine/bass.h"
#include "radio/Radio.h"

#include <QByteArray>
#include <QString>
#include <atomic>

class EngineRadio;

// Registered with the engine for metadata changes; its arguments are unused:
// the title is read from activeEngineRadio's current stream.
void BASSCALL titleChangedSync(HSYNC handle, DWORD channel, DWORD data, void *user);

class EngineRadio : public RadioBackend {
public:
    EngineRadio() = default;
    // Makes sure no metadata sync reaches this radio any more.
    ~EngineRadio() override;

    void init(QWidget *window) override;
    void releaseStream() override;
    void setVolume(float value) override;
    float volume() override;
    bool play() override;
    void pause() override;
    void setStreamUrl(const QString &url) override;
    void setStatusCallback(StatusCallback callback) override;
    void setStationInfoCallback(StationInfoCallback callback) override;
    void setTitleCallback(TitleCallback callback) override;
    void setPauseOnIncomingCalls(bool pause) override;
    bool streamEnded() override;

    // Read-only views for tests.
    DWORD activeStream() const { return m_stream.load(); }
    QString streamUrl() const { return m_url; }
    bool pauseOnIncomingCalls() const { return m_pauseOnIncomingCalls; }
    StatusCallback statusCallback() const { return m_statusCallback; }
    StationInfoCallback stationInfoCallback() const { return m_stationInfoCallback; }
    TitleCallback titleCallback() const { return m_titleCallback.load(); }

    // The station report taken from ICY/HTTP header lines (a run of
    // zero-terminated lines closed by an empty one): name and bit-rate text.
    struct StationInfo {
        QString name;
        QString bitRate;
    };
    static StationInfo parseHeaderLines(const char *lines);
    // The title cut from one in-band metadata line; false when the line holds
    // no "StreamTitle=".
    static bool parseStreamTitle(const QByteArray &meta, QString *title);

private:
    friend void BASSCALL titleChangedSync(HSYNC, DWORD, DWORD, void *);
    void readTitle();

    QString m_url;
    std::atomic<DWORD> m_stream{0};
    StatusCallback m_statusCallback = nullptr;
    StationInfoCallback m_stationInfoCallback = nullptr;
    std::atomic<TitleCallback> m_titleCallback{nullptr};
    bool m_pauseOnIncomingCalls = false;
    // The engine's audio output is one per process; this says whether this
    // radio was ever bound to a window, so that an unbound radio plays
    // nothing even while another one is bound.
    bool m_bound = false;
    // Counts of play() and pause() calls, by which a play() that handles GUI
    // events learns that a later start or a pause came in meanwhile.
    unsigned m_starts = 0;
    unsigned m_pauses = 0;
};

// The radio on which init ran last; read only by titleChangedSync.
extern std::atomic<EngineRadio *> activeEngineRadio;
