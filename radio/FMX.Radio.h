// The radio component: the abstract platform radio TFMXCustomRadio and the
// facade TFMXRadio that the main window holds (FDarev).
//
// The facade owns one platform radio (TFMXPlatformRadio, the engine-backed
// player of FMX.Radio.Windows, on every system) and forwards every operation
// to it. Calling order: construct, SetOwner once, callback setters, then
// SetStreamURL / Play / Pause as often as wanted, then delete.
// Thread: GUI thread. Play pumps GUI events while it pre-buffers, so further
// calls on the component can arrive inside it; the component must not be
// deleted while Play runs (the main window defers its close for that).
#pragma once

#include "radio/FMX.Radio.Shared.h"

class QWidget;

// The owner form; the platform radio takes the native window from it.
using TWindowHandle = QWidget *;

class TFMXCustomRadio {
public:
    virtual ~TFMXCustomRadio() = default;

    virtual void InitRadio(TWindowHandle iHandle) = 0;
    virtual void UnloadRadio() = 0;
    virtual void SetVolume(float AValue) = 0;
    virtual float GetVolume() = 0;
    virtual bool Play() = 0;
    virtual void Pause() = 0;
    virtual void SetStreamURL(const QString &AUrl) = 0;
    virtual void SetStatusProc(TStatusProc AProc) = 0;
    virtual void SetBroadcastInfoProc(TBroadcastInfoProc AProc) = 0;
    virtual void SetBroadcastMetaProc(TBroadcastMetaProc AProc) = 0;
    virtual void PauseRadioOnIncomingCalls(bool APauseOnIncomingCalls) = 0;
};

class TFMXRadio : public TFMXCustomRadio {
public:
    // Creates the platform radio; no library call is made yet.
    TFMXRadio();
    // Releases the current stream, then frees the platform radio.
    ~TFMXRadio() override;
    TFMXRadio(const TFMXRadio &) = delete;
    TFMXRadio &operator=(const TFMXRadio &) = delete;

    // Binds the audio output to AOwner, which must be a window (a top-level
    // widget); anything else throws std::invalid_argument. Clears all
    // callbacks set before.
    void SetOwner(QWidget *AOwner);
    QWidget *owner() const { return FOwner; }

    void SetVolume(float AValue) override;
    float GetVolume() override;
    bool Play() override;
    void Pause() override;
    void SetStreamURL(const QString &AUrl) override;
    // An empty AProc is ignored: a callback once set stays.
    void SetStatusProc(TStatusProc AProc) override;
    void SetBroadcastInfoProc(TBroadcastInfoProc AProc) override;
    void SetBroadcastMetaProc(TBroadcastMetaProc AProc) override;
    void PauseRadioOnIncomingCalls(bool APauseOnIncomingCalls) override;

    // The platform radio, for tests that look at its state.
    TFMXCustomRadio *platformRadio() const { return FPlatformRadio; }

private:
    void InitRadio(TWindowHandle iHandle) override;
    void UnloadRadio() override;

    TFMXCustomRadio *FPlatformRadio = nullptr;
    QWidget *FOwner = nullptr;
};
