#include "engine/ucp.h"

// Placeholder: the UCP delivery replaces this file.
int DoUCPPage(ServerState &) { return 1; }
