#include "engine/tap.h"

// The TAP delivery is being written; until then it fails every page
// without touching the queue.
int DoTapPage(ServerState &) { return 1; }
int MapTapMessage(const ServerState &, char *dest, size_t capacity, const char *source) {
  (void)dest; (void)capacity; (void)source;
  return 0;
}
unsigned char MapTapChar(unsigned char c) { return c; }
void TapChecksum(const char *, size_t, char dest[4]) { dest[0] = '\0'; }
