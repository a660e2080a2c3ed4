// The radio: the interface of a player backend (RadioBackend) and the
// facade Radio that the playback controller holds.
//
// The facade owns one backend (EngineRadio, the player on our stream engine,
// on every system) and forwards every operation to it. Calling order:
// construct, bindToWindow once, callback setters, then setStreamUrl / play /
// pause as often as wanted, then delete.
// Thread: GUI thread. play() pumps GUI events while it pre-buffers, so further
// calls on the radio can arrive inside it; the radio must not be deleted
// while play() runs (the playback controller defers its release for that).
#pragma once

#include "radio/RadioCallbacks.h"

class QWidget;

class RadioBackend {
public:
    virtual ~RadioBackend() = default;

    virtual void init(QWidget *window) = 0;
    virtual void releaseStream() = 0;
    virtual void setVolume(float value) = 0;
    virtual float volume() = 0;
    virtual bool play() = 0;
    virtual void pause() = 0;
    virtual void setStreamUrl(const QString &url) = 0;
    virtual void setStatusCallback(StatusCallback callback) = 0;
    virtual void setStationInfoCallback(StationInfoCallback callback) = 0;
    virtual void setTitleCallback(TitleCallback callback) = 0;
    virtual void setPauseOnIncomingCalls(bool pause) = 0;
    // True once the stream that play() started has stopped by itself (the
    // server closed it, the network failed, it fell silent) or been paused.
    // False while it plays and when no stream was started.
    virtual bool streamEnded() { return false; }
    // The stream whose reports count now: the one the newest play() is
    // opening or has started; 0 after a pause and before any start. Safe
    // on any thread.
    virtual StreamId currentStream() const { return 0; }
    // The engine's error code of the last play() that returned false
    // because its station could not be opened (engine/bass.h, BASS_ERROR_*);
    // 0 when the last start opened its stream.
    virtual int lastErrorCode() const { return 0; }
    // The format of the stream play() started; nothing known without one.
    virtual StreamFormat streamFormat() const { return {}; }
};

class Radio : public RadioBackend {
public:
    // Creates the backend; no library call is made yet.
    Radio();
    // Releases the current stream, then frees the backend.
    ~Radio() override;
    Radio(const Radio &) = delete;
    Radio &operator=(const Radio &) = delete;

    // Binds the audio output to `window`, which must be a window (a top-level
    // widget); anything else throws std::invalid_argument. Clears all
    // callbacks set before.
    void bindToWindow(QWidget *window);
    QWidget *owner() const { return m_owner; }

    void setVolume(float value) override;
    float volume() override;
    bool play() override;
    void pause() override;
    void setStreamUrl(const QString &url) override;
    // An empty callback is ignored: a callback once set stays.
    void setStatusCallback(StatusCallback callback) override;
    void setStationInfoCallback(StationInfoCallback callback) override;
    void setTitleCallback(TitleCallback callback) override;
    void setPauseOnIncomingCalls(bool pause) override;
    bool streamEnded() override;
    StreamId currentStream() const override;
    int lastErrorCode() const override;
    StreamFormat streamFormat() const override;
    // Why the last play() that returned false found no station.
    OpenFailure lastFailure() const { return openFailureOf(lastErrorCode()); }

    // The backend, for tests that look at its state.
    RadioBackend *backend() const { return m_backend; }

private:
    void init(QWidget *window) override;
    void releaseStream() override;

    RadioBackend *m_backend = nullptr;
    QWidget *m_owner = nullptr;
};
