// The facade: forwards to the backend it owns.
#include "radio/Radio.h"
#include "radio/EngineRadio.h"

#include <QWidget>
#include <stdexcept>

Radio::Radio() : m_backend(new EngineRadio) {}

// The owner window is only pointed to, so it is not deleted here; the backend is.
Radio::~Radio()
{
    releaseStream();
    delete m_backend;
}

void Radio::bindToWindow(QWidget *window)
{
    // The null test comes first because isWindow() needs an object; a child widget, say a button
    // inside the main window, throws too.
    if (!window || !window->isWindow())
        throw std::invalid_argument("Radio::bindToWindow: the owner must be a window");
    m_owner = window;
    init(window);
}

void Radio::init(QWidget *window) { m_backend->init(window); }
void Radio::releaseStream() { m_backend->releaseStream(); }
void Radio::setVolume(float value) { m_backend->setVolume(value); }
float Radio::volume() { return m_backend->volume(); }
// Nothing is queued or locked here: a pause() from an event handled during play() goes straight to
// the backend while play() is still running.
bool Radio::play() { return m_backend->play(); }
void Radio::pause() { m_backend->pause(); }
void Radio::setStreamUrl(const QString &url) { m_backend->setStreamUrl(url); }

void Radio::setStatusCallback(StatusCallback callback)
{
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
// This override is needed because RadioBackend's default returns false, which would hide the end
// of a stream from the facade's caller.
bool Radio::streamEnded() { return m_backend->streamEnded(); }
