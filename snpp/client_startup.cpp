/*
 * Builds a client's ServerState from the config and AT files, then probes paged's pipe to set the
 * LAN mode bit. ClientStartup's result depends only on the config load.
 */
#include "snpp/client_startup.h"

#include <cstdio>

#include "common/config.h"
#include "common/text.h"
#include "platform/pipe.h"
#include "server/at_file.h"

int PagedPipePath(const char *server, char *dest, size_t capacity) {
  dest[0] = '\0';
  // Only a named server adds the "\\" prefix, so "host" gives "\\host\PIPE\PAGED". When a piece
  // does not fit, dest is emptied and 1 is returned.
  if (server[0] != '\0' &&
      (AppendField(dest, capacity, "\\\\") != 0 || AppendField(dest, capacity, server) != 0)) {
    dest[0] = '\0';
    return 1;
  }
  if (AppendField(dest, capacity, "\\PIPE\\PAGED") != 0) {
    dest[0] = '\0';
    return 1;
  }
  return 0;
}

int ClientStartup(ServerState **state, const char *configFile, const char *atFile) {
  ServerState *s = CreateServerState();
  *state = s;
  if (s == nullptr) {
    std::fputs("Calloc error\n", stdout);
    std::fflush(stdout);
    return 1;
  }

  int result = LoadConfig(s->config, configFile) != 0 ? 1 : 0;
  // The clients never use the AT queue; loading it cannot fail.
  LoadAtFile(*s, atFile);

  char path[kPipePathCapacity];
  // When the path does not fit, there is no probe and LAN mode stays clear.
  if (PagedPipePath(s->config.global.lanServerName, path, sizeof path) == 0) {
    PipeClient probe;
    if (probe.Open(path, kStartupProbeTimeoutMs) == kPipeOk) SetFlag(*s, kFlagLanMode);
    probe.Close();
  }
  return result;
}
