/*
 * Reports a failed invariant check on standard error, flushed, then aborts the process.
 */
#include "common/check.h"

#include <cstdio>
#include <cstdlib>

void CheckFailed(const char *file, int line, const char *condition, const char *message) {
  std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, condition, message);
  std::fflush(stderr);
  std::abort();
}
