// TFMXPlatformRadio: the platform radio on our stream engine (FMX.Radio.Bass).
// The engine is portable, so this one player serves Linux and Windows alike.
//
// Owns: at most one engine stream at a time (FActiveChannel) and its metadata
// sync. Created and owned by the facade TFMXRadio.
// Threads: every operation runs on the GUI thread. The engine calls
// BroadcastMetaSync on a thread of its own; that path reads
// CurrentPlatformRadio, FActiveChannel and FBroadcastMetaProc, which are
// written only on the GUI thread and kept atomic so each read sees a whole
// value. No lock is held across an engine call.
#pragma once

#include "radio/FMX.Radio.h"
#include "engine/bass.h"

#include <QByteArray>
#include <QString>
#include <atomic>

class TFMXPlatformRadio;

// Registered with the engine for metadata changes; its arguments are unused:
// the title is read from CurrentPlatformRadio's current stream.
void BASSCALL BroadcastMetaSync(HSYNC handle, DWORD channel, DWORD data, void *user);

class TFMXPlatformRadio : public TFMXCustomRadio {
public:
    TFMXPlatformRadio() = default;
    // Makes sure no metadata sync reaches this radio any more.
    ~TFMXPlatformRadio() override;

    void InitRadio(TWindowHandle iHandle) override;
    void UnloadRadio() override;
    void SetVolume(float AValue) override;
    float GetVolume() override;
    bool Play() override;
    void Pause() override;
    void SetStreamURL(const QString &AUrl) override;
    void SetStatusProc(TStatusProc AProc) override;
    void SetBroadcastInfoProc(TBroadcastInfoProc AProc) override;
    void SetBroadcastMetaProc(TBroadcastMetaProc AProc) override;
    void PauseRadioOnIncomingCalls(bool APauseOnIncomingCalls) override;

    // Read-only views for tests.
    DWORD activeChannel() const { return FActiveChannel.load(); }
    QString streamURL() const { return FStreamURL; }
    bool pauseOnIncomingCalls() const { return FPauseOnIncomingCalls; }
    TStatusProc statusProc() const { return FStatusProc; }
    TBroadcastInfoProc broadcastInfoProc() const { return FBroadcastInfoProc; }
    TBroadcastMetaProc broadcastMetaProc() const { return FBroadcastMetaProc.load(); }

    // The station report taken from ICY/HTTP header lines (a run of
    // zero-terminated lines closed by an empty one): name and bit-rate text.
    struct BroadcastInfo {
        QString name;
        QString bitRate;
    };
    static BroadcastInfo parseHeaderLines(const char *lines);
    // The title cut from one in-band metadata line; false when the line holds
    // no "StreamTitle=".
    static bool parseStreamTitle(const QByteArray &meta, QString *title);

private:
    friend void BASSCALL BroadcastMetaSync(HSYNC, DWORD, DWORD, void *);
    void ReadBroadcastMeta();

    QString FStreamURL;
    std::atomic<DWORD> FActiveChannel{0};
    TStatusProc FStatusProc = nullptr;
    TBroadcastInfoProc FBroadcastInfoProc = nullptr;
    std::atomic<TBroadcastMetaProc> FBroadcastMetaProc{nullptr};
    bool FPauseOnIncomingCalls = false;
    // The engine's audio output is one per process; this says whether this
    // radio was ever bound to a window, so that an unbound radio plays
    // nothing even while another one is bound.
    bool m_bound = false;
};

// The radio on which InitRadio ran last; read only by BroadcastMetaSync.
extern std::atomic<TFMXPlatformRadio *> CurrentPlatformRadio;
