// Placeholder until the favourites command lands.
#include "app/FKorvel_Darev.h"

void TKorvel_Darev::SpeedButton3Click() {}
void TKorvel_Darev::TabControl1Change() {}
