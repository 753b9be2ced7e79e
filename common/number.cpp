/*
 * Parses decimal integers bounded by [low, high]. ParseRange does the sign, digits and range check
 * for every strict parser, which differ only in which stretch of text they hand it and whether
 * trailing text may remain. LeadingDecimalOr0 never fails and saturates at the bounds instead.
 */
#include "common/number.h"

#include <charconv>
#include <cstring>

namespace {

// White space as C's isspace sees it in the "C" locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads [first, last) with from_chars; "+" is accepted as a sign too.
int ParseRange(const char *first, const char *last, long low, long high, long *value,
               const char **stop) {
  bool negative = false;
  const char *p = first;
  if (p != last && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // A digit must follow the optional sign, because from_chars here reads an unsigned value and
  // takes no sign itself.
  if (p == last || *p < '0' || *p > '9') return 1;
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(p, last, magnitude);
  if (ec != std::errc()) return 1;
  // Compare as magnitudes so that no arithmetic can overflow: a value
  // fits a long once it lies within [low, high].
  long v = 0;
  if (negative) {
    // Example: low -5 gives lowMagnitude 5, so "-6" (magnitude 6) fails before any negation; a low
    // of zero or more admits only "-0".
    unsigned long long lowMagnitude = low < 0 ? 0ULL - static_cast<unsigned long long>(low) : 0;
    if (magnitude > lowMagnitude) return 1;
    // The magnitude is at most |low| here, so the wrapped unsigned value converts to -magnitude,
    // LONG_MIN included.
    v = magnitude == 0 ? 0 : static_cast<long>(0ULL - magnitude);
  } else {
    if (high < 0 || magnitude > static_cast<unsigned long long>(high)) return 1;
    v = static_cast<long>(magnitude);
  }
  // Catches what the magnitude tests let through: with low 10, "5" fails only here; with high -5,
  // "-3" does too.
  if (v < low || v > high) return 1;
  *value = v;
  *stop = end;
  return 0;
}

}  // namespace

int ParseDecimal(const char *text, size_t length, long low, long high, long *value) {
  if (text == nullptr) return 1;
  long v = 0;
  const char *stop = nullptr;
  if (ParseRange(text, text + length, low, high, &v, &stop) != 0) return 1;
  if (stop != text + length) return 1;
  *value = v;
  return 0;
}

int ParseDecimal(const char *text, long low, long high, long *value) {
  if (text == nullptr) return 1;
  return ParseDecimal(text, std::strlen(text), low, high, value);
}

int ParseLeadingDecimal(const char **text, long low, long high, long *value) {
  if (text == nullptr || *text == nullptr) return 1;
  const char *first = *text;
  const char *last = first;
  // Only the sign and its digit run reach ParseRange, so "42abc" yields 42 and leaves *text on
  // 'a'.
  if (*last == '+' || *last == '-') ++last;
  while (*last >= '0' && *last <= '9') ++last;
  long v = 0;
  const char *stop = nullptr;
  if (ParseRange(first, last, low, high, &v, &stop) != 0) return 1;
  *value = v;
  *text = stop;
  return 0;
}

int ParseLeadingDecimalAfterSpace(const char **text, long low, long high, long *value) {
  if (text == nullptr || *text == nullptr) return 1;
  const char *p = *text;
  while (IsSpace(*p)) ++p;
  // *text moves only on success; after a failure it still points before the skipped white space.
  if (ParseLeadingDecimal(&p, low, high, value) != 0) return 1;
  *text = p;
  return 0;
}

int ParseDigits(const char *text, size_t length, long low, long high, long *value) {
  if (text == nullptr || length == 0) return 1;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return 1;
  }
  return ParseDecimal(text, length, low, high, value);
}

long LeadingDecimalOr0(const char *text, long low, long high) {
  auto clamp = [low, high](long v) { return v < low ? low : (v > high ? high : v); };
  if (text == nullptr) return clamp(0);
  while (IsSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Accumulate with saturation at the bounds.
  long v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    int digit = *text - '0';
    if (!negative) {
      // Tested before multiplying: with high 99 and v 9, (99-9)/10 is 9, so v becomes 99; one more
      // digit returns 99.
      if (v > (high - digit) / 10) return high;
      v = v * 10 + digit;
    } else {
      if (v < (low + digit) / 10) return low;
      v = v * 10 - digit;
    }
  }
  // Also covers text with no digits (v 0): with low 10, "7" or "" gives 10.
  return clamp(v);
}
