// Placeholder until the sign-up lands.
#include "app/FKorvel_Darev.h"

bool TKorvel_Darev::FirstUseGate() { return true; }
