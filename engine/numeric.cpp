#include "engine/numeric.h"

// Placeholder: the numeric delivery replaces this file.
int DoNumeric(ServerState &) { return 1; }
