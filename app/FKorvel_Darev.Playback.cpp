// Placeholder until the playback controls land.
#include "app/FKorvel_Darev.h"

void TKorvel_Darev::TreeView1DblClick(StationList *) {}
void TKorvel_Darev::StartStream(const QString &) {}
void TKorvel_Darev::SpeedButton9Click() {}
void TKorvel_Darev::CreateRadio() {}
void TKorvel_Darev::DestroyRadio() {}
