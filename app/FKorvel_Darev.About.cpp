// Placeholder until the About dialog lands.
#include "app/FKorvel_Darev.h"

void TKorvel_Darev::SpeedButton2Click() {}
