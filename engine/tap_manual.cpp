#include "engine/tap_manual.h"

// The manual TAP delivery is being written.
int DoTapManualPage(ServerState &) { return 1; }
