// fuzz/fuzz_support.h - what every fuzz target needs: a scratch folder as
// the current directory (the programs use relative file names), quiet
// console output, and a helper that writes one input to a file.  The
// folder is on tmpfs (/dev/shm) when the machine has one, so the targets
// that write a file per input (and fsync it) stay fast; else in /tmp.
// The folder is removed when the process exits normally.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/format.h"

// The scratch folder of this process, removed when it exits normally.
inline char *FuzzScratchFolder() {
  static char folder[] = "/dev/shm/vireo-fuzz-XXXXXX";
  return folder;
}

inline void FuzzRemoveScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(FuzzScratchFolder(), ignored);
}

inline void FuzzSetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  char *folder = FuzzScratchFolder();
  if (mkdtemp(folder) == nullptr) {
    std::memcpy(folder, "/tmp/vireo-fuzz-XXXXXX", sizeof "/tmp/vireo-fuzz-XXXXXX");
    if (mkdtemp(folder) == nullptr) std::abort();
  }
  if (chdir(folder) != 0) std::abort();
  std::atexit(FuzzRemoveScratch);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  SetLogFileName("/dev/null");
}

// Writes data to fileName, replacing it.
inline void FuzzWriteFile(const char *fileName, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(fileName, "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}
