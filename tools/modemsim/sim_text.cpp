/*
 * Formats bytes for the simulator's transcript and page lines, and normalises telephone numbers.
 * Every writer adds text through AppendChar, which stops one byte short of capacity so the buffer
 * stays terminated, and reports a cut with 1. AppendShownBytes and AppendQuoted start at the
 * buffer's current length, so successive calls chain. FormatPageLine clears the buffer first and
 * ORs together the cut flags of every piece.
 */
#include "tools/modemsim/sim_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/text.h"

namespace {

// Indexed directly by the byte value 0 to 31.
const char *const kControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
};

// Appends one character; 1 when it did not fit.
int AppendChar(char *out, size_t capacity, size_t *used, char c) {
  // Needs room for c and the NUL: with capacity 4 and used 3 it refuses.
  if (*used + 1 >= capacity) return 1;
  out[(*used)++] = c;
  out[*used] = '\0';
  return 0;
}

// Stops at the first character that does not fit, keeping those before it.
int AppendText(char *out, size_t capacity, size_t *used, const char *text) {
  for (; *text != '\0'; ++text) {
    if (AppendChar(out, capacity, used, *text) != 0) return 1;
  }
  return 0;
}

// An empty id is not bare, so FormatPageLine writes it as "" and it stays visible in the line.
bool IsBareId(const char *id) {
  if (*id == '\0') return false;
  for (; *id != '\0'; ++id) {
    unsigned char c = static_cast<unsigned char>(*id);
    if (!std::isalnum(c) && c != '-' && c != '+' && c != '.' && c != '_') return false;
  }
  return true;
}

}  // namespace

const char *ControlName(unsigned char c) {
  if (c < 32) return kControlNames[c];
  if (c == 0x7F) return "DEL";
  return nullptr;
}

int AppendShownBytes(char *out, size_t capacity, const char *bytes, size_t length) {
  if (capacity == 0) return 1;
  // Appending starts at the length of the text already there; if that reaches capacity, nothing is
  // written and 1 is returned.
  size_t used = BoundedLength(out, capacity);
  if (used >= capacity) return 1;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    const char *name = ControlName(c);
    // Eight bytes hold the longest piece, a three-letter name or xHH in angle brackets plus the
    // NUL.
    char piece[8];
    if (name != nullptr) {
      std::snprintf(piece, sizeof piece, "<%s>", name);
    } else if (c >= 0x80) {
      std::snprintf(piece, sizeof piece, "<x%02X>", c);
    } else {
      piece[0] = static_cast<char>(c);
      piece[1] = '\0';
    }
    // A shown byte is never split: cut before it when it does not fit.
    if (used + std::strlen(piece) >= capacity) return 1;
    AppendText(out, capacity, &used, piece);
  }
  return 0;
}

int AppendQuoted(char *out, size_t capacity, const char *bytes, size_t length) {
  if (capacity == 0) return 1;
  size_t used = BoundedLength(out, capacity);
  if (used >= capacity) return 1;
  if (AppendChar(out, capacity, &used, '"') != 0) return 1;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    char piece[8];
    switch (c) {
      case '"':
        std::snprintf(piece, sizeof piece, "\\\"");
        break;
      case '\\':
        std::snprintf(piece, sizeof piece, "\\\\");
        break;
      case '\r':
        std::snprintf(piece, sizeof piece, "\\r");
        break;
      case '\n':
        std::snprintf(piece, sizeof piece, "\\n");
        break;
      case '\t':
        std::snprintf(piece, sizeof piece, "\\t");
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Four characters per byte, e.g. 0x7F becomes \x7F.
          std::snprintf(piece, sizeof piece, "\\x%02X", c);
        } else {
          piece[0] = static_cast<char>(c);
          piece[1] = '\0';
        }
    }
    // Keep room for the closing quote; never split an escape.
    if (used + std::strlen(piece) + 1 >= capacity) {
      // The closing quote is written even when cut, so the output still reads as one quoted text
      // with the rest dropped.
      AppendChar(out, capacity, &used, '"');
      return 1;
    }
    AppendText(out, capacity, &used, piece);
  }
  return AppendChar(out, capacity, &used, '"');
}

int FormatPageLine(char *out, size_t capacity, const char *verb, const SimPage &page,
                   const char *reason) {
  if (capacity == 0) return 1;
  // Clears out first, unlike the Append helpers, which extend the text already there.
  out[0] = '\0';
  int cut = 0;
  cut |= AppendField(out, capacity, verb);
  cut |= AppendField(out, capacity, " ");
  cut |= AppendField(out, capacity, page.kind);
  cut |= AppendField(out, capacity, " ");
  cut |= AppendField(out, capacity, page.number);
  cut |= AppendField(out, capacity, " id=");
  // An id holding blanks or quotes, such as 12 34, is quoted so a reader can still split the line
  // on blanks.
  if (IsBareId(page.id)) {
    cut |= AppendField(out, capacity, page.id);
  } else {
    cut |= AppendQuoted(out, capacity, page.id, std::strlen(page.id));
  }
  cut |= AppendField(out, capacity, " msg=");
  // messageLength, not a NUL, bounds the message, so NUL bytes inside it appear as \x00.
  cut |= AppendQuoted(out, capacity, page.message, page.messageLength);
  if (reason != nullptr) {
    cut |= AppendField(out, capacity, " reason=");
    cut |= AppendQuoted(out, capacity, reason, std::strlen(reason));
  }
  return cut;
}

int NormaliseNumber(char *out, size_t capacity, const char *text, size_t length) {
  if (capacity == 0) return 1;
  size_t used = 0;
  out[0] = '\0';
  // Stops at length or at a NUL; each character is upper-cased first so a to d count as tone
  // letters, e.g. "(555) 12-ab" gives "55512AB".
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    bool keep = (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
    // Returns 1 as soon as a kept character does not fit, with out holding the characters before
    // it.
    if (keep && AppendChar(out, capacity, &used, c) != 0) return 1;
  }
  return 0;
}
