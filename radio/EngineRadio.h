// EngineRadio: the radio backend on our stream engine, reached through the
// engine library binding (EngineLibrary.h). The engine is portable, so this
// one player serves Linux and Windows alike.
//
// Owns: at most one engine stream at a time (m_stream), its one metadata
// sync and the sync's target (m_sync: which radio and which stream a title
// is for). Created and owned by the facade Radio.
// Threads: every operation runs on the GUI thread; play() has the engine
// open the stream on a short-lived thread while the GUI thread handles
// events, so the window stays alive during a start. The engine runs the
// metadata sync on a thread of its own; that path reads its target (fixed
// while the stream lives), m_current (atomic) and the title callback (a
// copy taken under m_titleMutex, the only lock here; no engine call and no
// callback runs under it). A sync target lives until BASS_StreamFree of its
// stream has returned, after which the engine runs no sync of it again; a
// stream the engine released by itself ended after its last metadata
// block, so no sync of it is left either.
#pragma once

#include "engine/bass.h"
#include "radio/Radio.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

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
    StreamId currentStream() const override { return m_current.load(); }
    int lastErrorCode() const override { return m_lastError; }
    // BASS_ChannelGetInfo and BASS_ATTRIB_BITRATE of the current stream.
    StreamFormat streamFormat() const override;

    // Read-only views for tests.
    DWORD activeStream() const { return m_stream; }
    QString streamUrl() const { return m_url; }
    bool pauseOnIncomingCalls() const { return m_pauseOnIncomingCalls; }
    bool hasStatusCallback() const { return bool(m_statusCallback); }
    bool hasStationInfoCallback() const { return bool(m_stationInfoCallback); }
    bool hasTitleCallback() const;

    // The longest texts a station's reports carry, in UTF-16 code units: a
    // title (the longest real ones run to some 150 characters; an ICY block
    // holds up to 4080 bytes), a station name, the bit rate as sent (a
    // number, sometimes a pair "128,128").
    static constexpr qsizetype MaxTitleLength = 256;
    static constexpr qsizetype MaxNameLength = 128;
    static constexpr qsizetype MaxBitRateLength = 16;
    // What a station sent, made fit to show: control characters (C0, DEL,
    // C1) and the invisible marks that reorder text (bidi embeddings,
    // overrides, isolates and marks) removed, line breaks and tabs turned
    // into spaces, and cut to `maxLength` (an ellipsis at the end says so).
    // Every text of the reports passes here, whatever kind of stream it
    // came in: the window, its tooltip and the media controls show it as it
    // comes out.
    static QString stationText(const QString &text, qsizetype maxLength);

    // The station report taken from ICY/HTTP header lines (a run of
    // zero-terminated lines closed by an empty one): name and bit-rate text.
    struct StationInfo {
        QString name;
        QString bitRate;
    };
    static StationInfo parseHeaderLines(const char *lines);
    // The title cut from one in-band metadata line (ICY blocks; HLS ID3 and
    // Ogg titles reach the radio in the same form); false when the line
    // holds no "StreamTitle=".
    static bool parseStreamTitle(const QByteArray &meta, QString *title);

private:
    // What the metadata sync of one stream reports for.
    struct SyncTarget {
        EngineRadio *radio;
        DWORD handle;
        StreamId stream;
    };
    static void BASSCALL titleSync(HSYNC handle, DWORD channel, DWORD data, void *user);
    // Reads the title of `handle` and reports it for `stream`, unless
    // another stream has become the current one meanwhile. Any thread.
    void reportTitle(DWORD handle, StreamId stream);
    // Frees the stream (waiting for a running sync of it) and its target.
    void freeStream();

    // -- GUI thread only
    QString m_url;
    DWORD m_stream = 0;
    std::unique_ptr<SyncTarget> m_sync;
    StatusCallback m_statusCallback;
    StationInfoCallback m_stationInfoCallback;
    int m_lastError = 0;
    bool m_pauseOnIncomingCalls = false;
    // The listener's volume, 0 to 1: the engine's master level, or, with an
    // engine without one, given to every stream before it plays.
    float m_volume = 1.0f;
    // The engine took m_volume as its master level (BASS_SetVolume), which
    // the sound server applies at once instead of behind what is queued.
    bool m_masterLevel = false;
    // The engine's audio output is one per process; this says whether this
    // radio was ever bound to a window, so that an unbound radio plays
    // nothing even while another one is bound.
    bool m_bound = false;
    // Counts of play() and pause() calls, by which a play() that handles GUI
    // events learns that a later start or a pause came in meanwhile; a
    // start's count is the number of the stream it opens.
    StreamId m_starts = 0;
    unsigned m_pauses = 0;

    // -- written on the GUI thread, read by the sync on the engine's thread
    // The stream whose reports count (currentStream()).
    std::atomic<StreamId> m_current{0};
    mutable std::mutex m_titleMutex; // guards m_titleCallback
    TitleCallback m_titleCallback;
};
