#include "engine/script.h"

// Placeholder: the script delivery replaces this file.
void LoadScript(ServerState &, const char *) {}
int DoScr(ServerState &) { return 1; }
