// common/number.h - decimal numbers read from outside input with bounds.
//
// Every number that arrives from a file, a command line, a pipe request,
// an SNPP line or a modem is read here: no atoi, no stoi, no overflow.
//
// Threads: stateless; any thread.  Errors: 0 success, 1 not a number or
// out of bounds (the output is left unchanged).
#pragma once

#include <cstddef>

// Reads the whole of text[0, length) as an optionally signed decimal
// number within [low, high].  No blanks are skipped.
int ParseDecimal(const char *text, size_t length, long low, long high, long *value);

// As ParseDecimal for a NUL-terminated text.
int ParseDecimal(const char *text, long low, long high, long *value);

// Reads the decimal number at the start of *text (an optional sign, then
// digits) within [low, high] and moves *text past it.  Whatever follows
// the digits is left for the caller.  Fails on no digits.
int ParseLeadingDecimal(const char **text, long low, long high, long *value);

// As ParseLeadingDecimal after skipping white space (blank, tab, CR, LF,
// VT, FF), the way strtol reads a number: " 12-" gives 12 and leaves
// "-".  Fails on no digits (*text unchanged).
int ParseLeadingDecimalAfterSpace(const char **text, long low, long high, long *value);

// Reads the whole of text[0, length) as decimal digits only (no sign, no
// blanks) within [low, high] (low >= 0): port numbers and counts.
int ParseDigits(const char *text, size_t length, long low, long high, long *value);

// The value of the leading digits of text after optional blanks and sign,
// the way C's atol reads a number, but clamped to [low, high] instead of
// overflowing; text without digits gives 0 (clamped).
long LeadingDecimalOr0(const char *text, long low, long high);
