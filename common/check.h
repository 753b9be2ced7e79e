// common/check.h - invariant checks that stay on in every build.
//
// A broken invariant (a lock not held by the routine that needs it, an
// index outside its table) is a bug, not an input error: VIREO_CHECK
// prints where and why on standard error and aborts.  Unlike assert() it
// is never compiled out, so the release programs and the test builds
// check the same things; each check costs a comparison (the lock checks
// one atomic load).
//
// Threads: any thread.  Writes nothing but standard error.
#pragma once

// Prints "<file>:<line>: check failed: <condition>: <message>" and aborts.
[[noreturn]] void CheckFailed(const char *file, int line, const char *condition,
                              const char *message);

// VIREO_CHECK(condition, "what is wrong when it fails").
#define VIREO_CHECK(condition, message)                                     \
  do {                                                                      \
    if (!(condition)) CheckFailed(__FILE__, __LINE__, #condition, message); \
  } while (false)
