// The facade: forwards to the backend it owns.
#include "radio/Radio.h"
#include "radio/EngineRadio.h"

#include "engine/bass.h"

#include <QWidget>
#include <stdexcept>

// Passes each radio operation straight to one heap-allocated backend, which is created here and
// lives as long as the facade. Only window binding and the callback setters check their argument
// first; the rest add no logic. A separate free function turns the engine's error codes into the
// coarser reasons that lastFailure() returns.
Radio::Radio() : m_backend(new EngineRadio) {}

Radio::~Radio()
{
    // Must come before the delete, because the call goes through m_backend.
    releaseStream();
    delete m_backend;
}

void Radio::bindToWindow(QWidget *window)
{
    // Checked before anything is stored, so a rejected widget leaves the earlier owner and binding
    // as they were.
    if (!window || !window->isWindow())
        throw std::invalid_argument("Radio::bindToWindow: the owner must be a window");
    m_owner = window;
    init(window);
}

void Radio::init(QWidget *window) { m_backend->init(window); }
void Radio::releaseStream() { m_backend->releaseStream(); }
void Radio::setVolume(float value) { m_backend->setVolume(value); }
float Radio::volume() { return m_backend->volume(); }
bool Radio::play() { return m_backend->play(); }
void Radio::pause() { m_backend->pause(); }
void Radio::setStreamUrl(const QString &url) { m_backend->setStreamUrl(url); }

void Radio::setStatusCallback(StatusCallback callback)
{
    // An empty std::function tests false and stops here, so the backend keeps the callback it has.
    if (callback)
        m_backend->setStatusCallback(callback);
}

void Radio::setStationInfoCallback(StationInfoCallback callback)
{
    if (callback)
        m_backend->setStationInfoCallback(callback);
}

void Radio::setTitleCallback(TitleCallback callback)
{
    if (callback)
        m_backend->setTitleCallback(callback);
}

void Radio::setPauseOnIncomingCalls(bool pause) { m_backend->setPauseOnIncomingCalls(pause); }
bool Radio::streamEnded() { return m_backend->streamEnded(); }
StreamId Radio::currentStream() const { return m_backend->currentStream(); }
int Radio::lastErrorCode() const { return m_backend->lastErrorCode(); }
StreamFormat Radio::streamFormat() const { return m_backend->streamFormat(); }

OpenFailure openFailureOf(int engineCode)
{
    switch (engineCode) {
    case BASS_OK:
        return OpenFailure::None;
    case BASS_ERROR_NONET:
        return OpenFailure::NoConnection;
    case BASS_ERROR_TIMEOUT:
        return OpenFailure::TimedOut;
    case BASS_ERROR_FILEOPEN:
        return OpenFailure::Refused;
    case BASS_ERROR_SSL:
        return OpenFailure::Certificate;
    // Both codes give one reason; lastErrorCode() still tells them apart.
    case BASS_ERROR_FILEFORM:
    case BASS_ERROR_PROTOCOL:
        return OpenFailure::Format;
    // Also catches codes without a case of their own, so every int gives a reason.
    default:
        return OpenFailure::Other;
    }
}
