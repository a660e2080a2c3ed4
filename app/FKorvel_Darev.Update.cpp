// Placeholder until the update check lands.
#include "app/FKorvel_Darev.h"

bool TKorvel_Darev::UpdateCheck() { return false; }
