/*
 * Turns phone-book text into PhoneEntry records and finds the entry for a dialled number.
 * LoadPhoneBook reads the file line by line and hands each line to ParsePhoneBookLine. It refuses
 * a number listed twice and a book over kPhoneBookCapacity, and stops at the first error.
 * ParsePhoneBookLine splits a line with NextToken: first the number (normalised, or the literal
 * "*"), then a kind from kKinds, then key=value options. Each option is checked against that kind
 * through the bit masks that Bit builds. FindPhoneEntry returns an exact match or else the "*"
 * entry.
 */
#include "tools/modemsim/phonebook.h"

#include <cstdio>
#include <cstring>

#include "common/number.h"
#include "common/text.h"
#include "common/textfile.h"
#include "tools/modemsim/sim_text.h"

namespace {

// One bit per SimKind, taken from the enum's ordinal; BehaviourRow::kinds ORs these so one mask
// lists every kind a behaviour applies to, e.g. kTapBit | kUcpBit for "nak".
constexpr unsigned Bit(SimKind kind) {
  return 1u << static_cast<unsigned>(kind);
}

constexpr unsigned kTapBit = Bit(SimKind::kTap);
constexpr unsigned kTapManualBit = Bit(SimKind::kTapManual);
constexpr unsigned kUcpBit = Bit(SimKind::kUcp);
constexpr unsigned kScriptBit = Bit(SimKind::kScript);

struct KindRow {
  const char *name;
  SimKind kind;
};

// ParsePhoneBookLine matches these names without regard to case, and KindName searches the table
// by kind; a kind with no row here cannot be written in a file and prints as "?".
const KindRow kKinds[] = {
    {"tap", SimKind::kTap},           {"tapm", SimKind::kTapManual},
    {"ucp", SimKind::kUcp},           {"numeric", SimKind::kNumeric},
    {"script", SimKind::kScript},     {"busy", SimKind::kBusy},
    {"noanswer", SimKind::kNoAnswer}, {"nodialtone", SimKind::kNoDialTone},
};

// behaviour= values and the kinds that take each.
struct BehaviourRow {
  const char *name;
  SimBehaviour behaviour;
  // Mask of Bit values; a behaviour name given on a line whose kind is outside the mask is
  // rejected as "behaviour not known for this kind".
  unsigned kinds;
};

const BehaviourRow kBehaviourNames[] = {
    {"ack", SimBehaviour::kNormal, kTapBit | kTapManualBit | kUcpBit | kScriptBit},
    {"nak", SimBehaviour::kNak, kTapBit | kUcpBit},
    {"nakonce", SimBehaviour::kNakOnce, kTapBit},
    {"rs", SimBehaviour::kRs, kTapBit},
    {"eot", SimBehaviour::kEot, kTapBit},
    {"silent", SimBehaviour::kSilent, kTapBit | kUcpBit | kScriptBit},
    {"noid", SimBehaviour::kNoId, kTapBit},
    {"nogo", SimBehaviour::kNoGoAhead, kTapBit},
    {"nologonack", SimBehaviour::kNoLogonAck, kTapBit},
    {"noprompt", SimBehaviour::kNoPrompt, kTapManualBit},
    {"nomsgprompt", SimBehaviour::kNoMessagePrompt, kTapManualBit},
    {"nogreeting", SimBehaviour::kNoGreeting, kTapManualBit},
    {"reject", SimBehaviour::kReject, kScriptBit},
};

// Reads the next blank-separated token of *text into token (a value in
// double quotes keeps its blanks; a '#' outside quotes ends the line).
// Returns 0 and moves *text past it; -1 at the end of the line; 1 on an
// unterminated quote or a token too long.
int NextToken(const char **text, char *token, size_t capacity) {
  // Leading blanks include '\n', so the newline that a read line keeps is treated as the end of
  // the line, not as part of a token.
  const char *p = *text;
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  // -1 covers blank lines, the end of a line after the last token, and a '#' where a token would
  // start.
  if (*p == '\0' || *p == '#') {
    *text = p;
    return -1;
  }
  size_t used = 0;
  bool quoted = false;
  for (; *p != '\0'; ++p) {
    // Quotes toggle and are not copied, so a"b c"d gives the token "ab cd"; a '#' or blank inside
    // quotes is kept.
    if (*p == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '#')) break;
    // Leaves room for the NUL: with capacity 256 at most 255 characters fit, and one more returns
    // 1.
    if (used + 1 >= capacity) return 1;
    token[used++] = *p;
  }
  token[used] = '\0';
  // An odd number of quotes leaves quoted set at the end of the text, which counts as
  // unterminated.
  if (quoted) return 1;
  *text = p;
  return 0;
}

// Writes "what: token", or just what when token is null, and returns 1 so callers can return
// Fail(...) directly.
int Fail(char *error, size_t capacity, const char *what, const char *token) {
  std::snprintf(error, capacity, "%s%s%s", what, token != nullptr ? ": " : "",
                token != nullptr ? token : "");
  return 1;
}

}  // namespace

const char *KindName(SimKind kind) {
  for (const KindRow &row : kKinds) {
    if (row.kind == kind) return row.name;
  }
  return "?";
}

int ParsePhoneBookLine(const char *line, PhoneEntry &entry, char *error, size_t errorCapacity) {
  char token[256];
  const char *p = line;
  // A blank or comment line returns -1 here before e is built, so the caller's entry is left as it
  // was.
  int r = NextToken(&p, token, sizeof token);
  if (r < 0) return -1;
  if (r > 0) return Fail(error, errorCapacity, "unreadable number", nullptr);

  // Defaults for options that may be absent: prompt at the first CR or "M" line, delayMs -1 for
  // the modem's own timing, and CONNECT 2400.
  PhoneEntry e{};
  e.promptAfter = 1;
  e.delayMs = -1;
  e.speed = 2400;
  // "*" is stored verbatim as the fallback entry that FindPhoneEntry picks for numbers not listed.
  if (std::strcmp(token, "*") == 0) {
    CopyField(e.number, sizeof e.number, "*");
  } else {
    if (NormaliseNumber(e.number, sizeof e.number, token, std::strlen(token)) != 0) {
      return Fail(error, errorCapacity, "number too long", token);
    }
    // A token with none of the kept characters, such as "---", normalises to an empty string and
    // is refused.
    if (e.number[0] == '\0') return Fail(error, errorCapacity, "not a telephone number", token);
  }

  r = NextToken(&p, token, sizeof token);
  if (r != 0) return Fail(error, errorCapacity, "kind missing after the number", nullptr);
  bool known = false;
  for (const KindRow &row : kKinds) {
    if (EqualNoCase(row.name, token)) {
      e.kind = row.kind;
      known = true;
    }
  }
  if (!known) return Fail(error, errorCapacity, "unknown kind", token);

  // Options are read until NextToken gives -1 (end or '#') or 1 (error); a repeated key overwrites
  // the earlier value.
  while ((r = NextToken(&p, token, sizeof token)) == 0) {
    char *equals = std::strchr(token, '=');
    if (equals == nullptr) return Fail(error, errorCapacity, "option is not key=value", token);
    *equals = '\0';
    const char *key = token;
    const char *value = equals + 1;
    // Options depend on the kind, which is why the kind is parsed first; e.g. password= on a ucp
    // line falls through to "option not known for this kind".
    unsigned kindBit = Bit(e.kind);
    if (EqualNoCase(key, "behaviour") || EqualNoCase(key, "behavior")) {
      bool found = false;
      for (const BehaviourRow &row : kBehaviourNames) {
        if (EqualNoCase(row.name, value) && (row.kinds & kindBit) != 0) {
          e.behaviour = row.behaviour;
          found = true;
        }
      }
      if (!found) return Fail(error, errorCapacity, "behaviour not known for this kind", value);
    } else if ((EqualNoCase(key, "password") && e.kind == SimKind::kTap) ||
               (EqualNoCase(key, "login") && e.kind == SimKind::kScript)) {
      if (CopyField(e.secret, sizeof e.secret, value) != 0) {
        return Fail(error, errorCapacity, "value too long", key);
      }
      e.checkSecret = true;
    } else if ((EqualNoCase(key, "idafter") && e.kind == SimKind::kTap) ||
               (EqualNoCase(key, "mafter") && e.kind == SimKind::kTapManual)) {
      long n = 0;
      if (ParseDecimal(value, 1, 100, &n) != 0) {
        return Fail(error, errorCapacity, "count must be 1 to 100", key);
      }
      e.promptAfter = static_cast<int>(n);
    } else if (EqualNoCase(key, "delay")) {
      if (ParseDecimal(value, 0, 600000, &e.delayMs) != 0) {
        return Fail(error, errorCapacity, "delay must be 0 to 600000 ms", value);
      }
    } else if (EqualNoCase(key, "speed")) {
      if (ParseDecimal(value, 1, 1000000, &e.speed) != 0) {
        return Fail(error, errorCapacity, "speed must be a positive number", value);
      }
    } else {
      return Fail(error, errorCapacity, "option not known for this kind", key);
    }
  }
  // r is -1 after a clean end of line; 1 means the last token was unreadable.
  if (r > 0) return Fail(error, errorCapacity, "unterminated quote or option too long", nullptr);
  // entry is written only after the whole line parsed, so a failing line never leaves a
  // half-filled entry.
  entry = e;
  return 0;
}

int LoadPhoneBook(const char *path, PhoneBook &book, char *error, size_t errorCapacity) {
  // The book is emptied before the open, so a failed open also leaves count at 0.
  book.count = 0;
  TextReader reader;
  int openError = reader.Open(path);
  if (openError != 0) {
    std::snprintf(error, errorCapacity, "%s: %s", path, std::strerror(openError));
    return 1;
  }
  char line[512];
  int lineNumber = 0;
  while (reader.ReadLine(line, sizeof line) > 0) {
    ++lineNumber;
    size_t length = std::strlen(line);
    // A line that does not end in '\n' before the end of the file did not fit in line, and is
    // refused rather than read as two entries.
    if (length > 0 && line[length - 1] != '\n' && !reader.AtEnd()) {
      std::snprintf(error, errorCapacity, "%s:%d: line too long", path, lineNumber);
      return 1;
    }
    PhoneEntry entry{};
    char why[200];
    int r = ParsePhoneBookLine(line, entry, why, sizeof why);
    // Blank and comment lines are skipped but still counted, so error messages and entry.line give
    // file line numbers.
    if (r < 0) continue;
    if (r > 0) {
      std::snprintf(error, errorCapacity, "%s:%d: %s", path, lineNumber, why);
      return 1;
    }
    // Normalised numbers are compared, so 555-0001 and 5550001 clash; two "*" lines clash too.
    bool twice = false;
    for (int i = 0; i < book.count; ++i) {
      if (std::strcmp(book.entries[i].number, entry.number) == 0) twice = true;
    }
    if (twice) {
      std::snprintf(error, errorCapacity, "%s:%d: number listed twice: %s", path, lineNumber,
                    entry.number);
      return 1;
    }
    // The capacity check comes after the parse and the duplicate check, so only a valid 101st
    // number fails here.
    if (book.count >= kPhoneBookCapacity) {
      std::snprintf(error, errorCapacity, "%s:%d: more than %d numbers", path, lineNumber,
                    kPhoneBookCapacity);
      return 1;
    }
    entry.line = lineNumber;
    book.entries[book.count++] = entry;
  }
  return 0;
}

// Returns at the first exact match, so a "*" entry earlier in the book never hides a listed number
// that comes after it.
int FindPhoneEntry(const PhoneBook &book, const char *number) {
  int fallback = -1;
  for (int i = 0; i < book.count; ++i) {
    if (std::strcmp(book.entries[i].number, number) == 0) return i;
    if (std::strcmp(book.entries[i].number, "*") == 0) fallback = i;
  }
  return fallback;
}
