// fuzz/fuzz_support.h - what every fuzz target needs: a scratch folder as
// the current directory (the programs use relative file names), quiet
// console output, and a helper that writes one input to a file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/format.h"

inline void FuzzSetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  char tmpl[] = "/tmp/vireo-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) std::abort();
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
