// The facade: forwards to the platform radio it owns.
#include "radio/FMX.Radio.h"
#include "radio/FMX.Radio.Windows.h"

#include <QWidget>
#include <stdexcept>

// The concrete player is named only here; everything below goes through the abstract
// TFMXCustomRadio, whose virtual destructor lets the delete reach the real class.
TFMXRadio::TFMXRadio() : FPlatformRadio(new TFMXPlatformRadio) {}

TFMXRadio::~TFMXRadio()
{
    // Must come before the delete: the call resolves to this class's own UnloadRadio, which still
    // forwards through FPlatformRadio.
    UnloadRadio();
    delete FPlatformRadio;
}

void TFMXRadio::SetOwner(QWidget *AOwner)
{
    // Checked before anything is stored, so a throw leaves the earlier owner and binding as they
    // were.
    if (!AOwner || !AOwner->isWindow())
        throw std::invalid_argument("TFMXRadio::SetOwner: the owner must be a window");
    FOwner = AOwner;
    InitRadio(AOwner);
}

void TFMXRadio::InitRadio(TWindowHandle iHandle) { FPlatformRadio->InitRadio(iHandle); }
void TFMXRadio::UnloadRadio() { FPlatformRadio->UnloadRadio(); }
void TFMXRadio::SetVolume(float AValue) { FPlatformRadio->SetVolume(AValue); }
float TFMXRadio::GetVolume() { return FPlatformRadio->GetVolume(); }
bool TFMXRadio::Play() { return FPlatformRadio->Play(); }
void TFMXRadio::Pause() { FPlatformRadio->Pause(); }
void TFMXRadio::SetStreamURL(const QString &AUrl) { FPlatformRadio->SetStreamURL(AUrl); }

void TFMXRadio::SetStatusProc(TStatusProc AProc)
{
    // A null stops here, so a callback can be replaced through this setter but not removed.
    if (AProc)
        FPlatformRadio->SetStatusProc(AProc);
}

void TFMXRadio::SetBroadcastInfoProc(TBroadcastInfoProc AProc)
{
    if (AProc)
        FPlatformRadio->SetBroadcastInfoProc(AProc);
}

void TFMXRadio::SetBroadcastMetaProc(TBroadcastMetaProc AProc)
{
    if (AProc)
        FPlatformRadio->SetBroadcastMetaProc(AProc);
}

void TFMXRadio::PauseRadioOnIncomingCalls(bool APauseOnIncomingCalls)
{
    FPlatformRadio->PauseRadioOnIncomingCalls(APauseOnIncomingCalls);
}
