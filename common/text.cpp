/*
 * Bounded text routines for fixed-width fields. CopyFieldN does the measuring, cutting and
 * terminating. CopyField, CopyPrintable and AppendField reach it with an unlimited length, with a
 * blanking pass afterwards, or with the destination moved past the text already held.
 */
#include "common/text.h"

#include <cctype>
#include <cstring>

int CopyFieldN(char *dest, size_t capacity, const char *src, size_t length) {
  // With no room even for the terminator nothing is written, but a cut is still reported when src
  // had at least one character to copy.
  if (capacity == 0) return src != nullptr && length > 0 && src[0] != '\0';
  size_t n = 0;
  if (src != nullptr) {
    while (n < length && src[n] != '\0') ++n;
  }
  int cut = 0;
  // capacity is at least 1 here, so capacity - 1 cannot wrap; with capacity 4 and "hello", n goes
  // from 5 to 3, dest holds "hel" and 1 is returned.
  if (n > capacity - 1) {
    n = capacity - 1;
    cut = 1;
  }
  if (n > 0) std::memcpy(dest, src, n);
  dest[n] = '\0';
  return cut;
}

int CopyField(char *dest, size_t capacity, const char *src) {
  return CopyFieldN(dest, capacity, src, static_cast<size_t>(-1));
}

int CopyPrintable(char *dest, size_t capacity, const char *src) {
  int cut = CopyField(dest, capacity, src);
  // The capacity test keeps a zero-capacity dest, which CopyField left unwritten, from being read.
  for (char *c = dest; capacity > 0 && *c != '\0'; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u < 0x20 || u == 0x7F) *c = ' ';
  }
  return cut;
}

int AppendField(char *dest, size_t capacity, const char *src) {
  size_t used = BoundedLength(dest, capacity);
  if (used >= capacity) return 1;  // no terminator inside: refuse to grow
  return CopyField(dest + used, capacity - used, src);
}

int EqualNoCase(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return 0;
  for (;; ++a, ++b) {
    int ca = std::toupper(static_cast<unsigned char>(*a));
    int cb = std::toupper(static_cast<unsigned char>(*b));
    if (ca != cb) return 0;
    if (ca == '\0') return 1;
  }
}

size_t BoundedLength(const char *text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n] != '\0') ++n;
  return n;
}
