// snpp/client_startup.h - the start-up every client that carries the
// paging library runs first (merlin, both builds of bunting, ortolan): it
// builds the ServerState and its tables, reads page.ini exactly as paged
// does, loads at.dat into an AT queue the client never uses, and probes
// paged's pipe to choose the LAN mode.
//
// The probe opens "\PIPE\PAGED", or "\\<LanServerName>\PIPE\PAGED" when
// LanServerName is set (a host or host:port, platform/pipe.h), and closes
// it again at once; when the open succeeds the LAN mode bit
// (kFlagLanMode) is set, else it stays clear.  Nothing is logged either
// way: paged not running, or the LAN server out of reach, is no error.
// The LAN mode reflects the moment of start-up only.
//
// Threads: runs once on the client's main (window) thread, before any
// other thread uses the state.  Writes the whole new ServerState (config,
// AT queue under atLock, kFlagLanMode) and, through LoadConfig, the log
// file name.
//
// Errors: 0 when all went well; 1 when page.ini was missing or had syntax
// errors (reported in log.txt by LoadConfig; the tables hold what was
// read) or when memory ran out ("Calloc error\n" on standard output, and
// no state: the caller must not go on).
#pragma once

#include <cstddef>

#include "server/state.h"

constexpr int kStartupProbeTimeoutMs = 3000;  // longest wait for paged's pipe to open

// paged's pipe path: "\PIPE\PAGED", or "\\<server>\PIPE\PAGED" when
// server (LanServerName) is not empty.  The probe uses it, and so does a
// client sending its requests (bunting's LAN build).  Returns 0, or 1
// when the path does not fit (dest is then empty).
int PagedPipePath(const char *server, char *dest, size_t capacity);

// Runs the start-up.  *state receives the new ServerState (never freed:
// it lives until the program ends), or null when it could not be
// allocated.  configFile and atFile are "page.ini" and "at.dat" of the
// current folder in the programs; tests name others.  Returns 0 or 1 as
// described above.
int ClientStartup(ServerState **state, const char *configFile = "page.ini",
                  const char *atFile = "at.dat");
