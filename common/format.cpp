#include "common/format.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/clock.h"
#include "common/text.h"

namespace {

// ---------------------------------------------------------------------------
// Output into the caller's buffer.  Every character goes through Put, which
// drops what does not fit; the NUL is written by Finish.

struct Sink {
  char *dest;
  size_t capacity;  // bytes of dest, NUL included
  size_t used;      // characters written so far

  bool Full() const { return used + 1 >= capacity; }
  void Put(char c) {
    if (!Full()) dest[used++] = c;
  }
  void PutText(const char *text) {
    for (; *text != '\0' && !Full(); ++text) dest[used++] = *text;
  }
  void Finish() {
    if (capacity > 0) dest[used] = '\0';
  }
};

constexpr char kDigits[] = "0123456789ABCDEF";

// Digits of a number are built right to left in a field of this width.
// 20 holds the longest value %ld can carry (a 64-bit long with its sign).
constexpr int kNumberField = 20;

// A width above this is treated as this (a %s pad of more is cut by the
// buffer anyway); keeps the digit run from overflowing.
constexpr int kWidthLimit = 100000;

// Writes magnitude in base with pad on the left (and "-" before the most
// significant digit when negative), as the width asks:
// 1..19 exactly that many characters from the right end of the field,
// 0 or 20 and more the natural length.
void PutNumber(Sink &out, uint64_t magnitude, bool negative, unsigned base, char pad, int width) {
  char field[kNumberField];
  std::memset(field, pad, sizeof field);
  int pos = kNumberField;
  do {
    field[--pos] = kDigits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0 && pos > 0);
  if (negative && pos > 0) field[--pos] = '-';

  int start = pos;  // natural length
  if (width >= 1 && width < kNumberField) start = kNumberField - width;
  for (int i = start; i < kNumberField; ++i) out.Put(field[i]);
}

// ---------------------------------------------------------------------------
// %t: local date and time.  The formats are expanded here rather than by
// strftime so that month names and AM/PM are English whatever the locale.

constexpr const char *kTimeFormats[] = {
    "%m-%d-%y %H:%M",     // no width, or any width without its own form
    "%m-%d-%y %I:%M %p",  // 1
    "%H:%M:%S",           // 2
    "%I:%M:%S %p",        // 3
    "%m-%d-%y",           // 4
    "%d-%b-%Y %H:%M:%S",  // 5
    "%m/%d %H:%M",        // 6
};

constexpr const char *kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void PutTwoDigits(Sink &out, int value) {
  if (value < 0) value = 0;
  out.Put(static_cast<char>('0' + (value / 10) % 10));
  out.Put(static_cast<char>('0' + value % 10));
}

// Expands the timestamp of the given width into out (which the caller
// sizes at kTimestampCapacity).
void PutTimestamp(Sink &out, int width) {
  const char *format = kTimeFormats[width >= 1 && width <= 6 ? width : 0];
  struct tm now = LocalNow();
  for (const char *f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      out.Put(*f);
      continue;
    }
    ++f;
    switch (*f) {
      case 'm':
        PutTwoDigits(out, now.tm_mon + 1);
        break;
      case 'd':
        PutTwoDigits(out, now.tm_mday);
        break;
      case 'y':
        PutTwoDigits(out, ((now.tm_year % 100) + 100) % 100);
        break;
      case 'Y': {
        char year[16];
        std::snprintf(year, sizeof year, "%d", now.tm_year + 1900);
        out.PutText(year);
        break;
      }
      case 'b':
        out.PutText(kMonthNames[now.tm_mon >= 0 && now.tm_mon < 12 ? now.tm_mon : 0]);
        break;
      case 'H':
        PutTwoDigits(out, now.tm_hour);
        break;
      case 'I':
        PutTwoDigits(out, now.tm_hour % 12 == 0 ? 12 : now.tm_hour % 12);
        break;
      case 'M':
        PutTwoDigits(out, now.tm_min);
        break;
      case 'S':
        PutTwoDigits(out, now.tm_sec);
        break;
      case 'p':
        out.PutText(now.tm_hour < 12 ? "AM" : "PM");
        break;
      default:
        return;  // the table holds no other conversion
    }
  }
}

// ---------------------------------------------------------------------------
// Log file name, process-wide.  Constant-initialised: no constructor runs.

std::mutex logNameLock;
char logFileName[kLogFileNameCapacity] = "log.txt";  // guarded by logNameLock

// State of NextField: where the rest of the text being split starts, or
// null when there is none.  One text per thread.
thread_local char *nextFieldPosition = nullptr;

}  // namespace

namespace {

// The flag and width of one conversion.
struct ConversionSpec {
  char pad;   // '0' with the 0 flag, else ' '
  int width;  // 0 when none, at most kWidthLimit
};

// Reads the flag and width after a '%' and leaves *f on the conversion
// character.  The '0' flag is read again as the first digit of the width.
ConversionSpec ReadConversionSpec(const char **f) {
  ConversionSpec spec{**f == '0' ? '0' : ' ', 0};
  while (**f >= '0' && **f <= '9') {
    if (spec.width < kWidthLimit) spec.width = spec.width * 10 + (**f - '0');
    ++*f;
  }
  if (spec.width > kWidthLimit) spec.width = kWidthLimit;
  return spec;
}

// %s: the text (null prints "(null)"), then blanks up to the width.
void PutText(Sink &out, const char *text, int width) {
  if (text == nullptr) text = "(null)";
  size_t length = 0;
  for (; text[length] != '\0' && !out.Full(); ++length) out.Put(text[length]);
  for (; static_cast<long>(length) < width && !out.Full(); ++length) out.Put(' ');
}

// %t: the timestamp of the width's form.
void PutTimestampField(Sink &out, int width) {
  char stamp[kTimestampCapacity];
  Sink timeOut{stamp, sizeof stamp, 0};
  PutTimestamp(timeOut, width);
  timeOut.Finish();
  out.PutText(stamp);
}

// %ld takes a long; a lone 'l' is dropped and the character after it is
// plain text.  *f is on the 'l' and is left on the last character used.
// Returns false when the format ends after the 'l' (the output ends).
bool PutLongOrLetter(Sink &out, const char **f, ConversionSpec spec, va_list *args) {
  ++*f;
  if (**f == 'd') {
    long value = va_arg(*args, long);
    // Magnitude computed in unsigned arithmetic so LONG_MIN is safe.
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    PutNumber(out, magnitude, value < 0, 10, spec.pad, spec.width);
    return true;
  }
  if (**f == '\0') return false;
  out.Put(**f);
  return true;
}

// Writes the conversion whose character *f is on (moving *f past a
// two-character one).  Returns false when the output ends here: a '%'
// (or "%l") at the end of the format.
bool PutConversion(Sink &out, const char **f, ConversionSpec spec, va_list *args) {
  switch (**f) {
    case '\0':
      return false;
    case '%':
      out.Put('%');
      return true;
    case 'd':
    case 'D': {
      int64_t value = va_arg(*args, int);
      PutNumber(out, static_cast<uint64_t>(value < 0 ? -value : value), value < 0, 10, spec.pad,
                spec.width);
      return true;
    }
    case 'l':
      return PutLongOrLetter(out, f, spec, args);
    case 'u':
    case 'U':
      PutNumber(out, va_arg(*args, unsigned), false, 10, spec.pad, spec.width);
      return true;
    case 'o':
    case 'O':
      PutNumber(out, va_arg(*args, unsigned), false, 8, spec.pad, spec.width);
      return true;
    case 'x':
    case 'X':
      PutNumber(out, va_arg(*args, unsigned), false, 16, spec.pad, spec.width);
      return true;
    case 'c':
      out.Put(static_cast<char>(va_arg(*args, int)));
      return true;
    case 's':
      PutText(out, va_arg(*args, const char *), spec.width);
      return true;
    case 't':
      PutTimestampField(out, spec.width);
      return true;
    default:
      // Unknown conversion: nothing for '%', the width and this
      // character, and no argument taken.
      return true;
  }
}

}  // namespace

int FormatTextV(char *dest, size_t capacity, const char *format, va_list args) {
  if (dest == nullptr || capacity == 0) return 0;
  Sink out{dest, capacity, 0};
  va_list rest;
  va_copy(rest, args);
  for (const char *f = format; f != nullptr && *f != '\0' && !out.Full(); ++f) {
    if (*f != '%') {
      out.Put(*f);
      continue;
    }
    ++f;  // past '%'
    ConversionSpec spec = ReadConversionSpec(&f);
    if (!PutConversion(out, &f, spec, &rest)) break;
  }
  va_end(rest);
  out.Finish();
  return 0;
}

int FormatText(char *dest, size_t capacity, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int result = FormatTextV(dest, capacity, format, args);
  va_end(args);
  return result;
}

void SetLogFileName(const char *name) {
  std::lock_guard<std::mutex> hold(logNameLock);
  if (name == nullptr || name[0] == '\0') name = "log.txt";
  CopyField(logFileName, sizeof logFileName, name);
}

void GetLogFileName(char *dest, size_t capacity) {
  std::lock_guard<std::mutex> hold(logNameLock);
  CopyField(dest, capacity, logFileName);
}

int WriteLog(const char *text) {
  if (text == nullptr) return 1;
  char name[kLogFileNameCapacity];
  GetLogFileName(name, sizeof name);

  // Mode 0666 less the umask, as a buffered append-mode open would create it.
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return 1;

  // Other threads and other programs append to the same file: the
  // exclusive lock plus one append-mode write keeps each text whole.  A
  // file system without flock still gets the atomic append.
  int locked;
  do {
    locked = flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);

  size_t length = std::strlen(text);
  size_t written = 0;
  int result = 0;
  while (written < length) {
    ssize_t n = write(fd, text + written, length - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = 1;
      break;
    }
    if (n == 0) {
      result = 1;
      break;
    }
    written += static_cast<size_t>(n);
  }

  if (locked == 0) flock(fd, LOCK_UN);
  if (close(fd) != 0) result = 1;
  return result;
}

int ShowAndLog(const char *format, ...) {
  char line[kMessageLineCapacity];
  va_list args;
  va_start(args, format);
  FormatTextV(line, sizeof line, format, args);
  va_end(args);
  return ShowAndLogText(line);
}

int ShowAndLogText(const char *text) {
  if (text == nullptr) return 1;
  std::fputs(text, stdout);
  std::fflush(stdout);
  return WriteLog(text);
}

int LogOnly(const char *format, ...) {
  char line[kMessageLineCapacity];
  va_list args;
  va_start(args, format);
  FormatTextV(line, sizeof line, format, args);
  va_end(args);
  return WriteLog(line);
}

int HexDump(char *dest, size_t capacity, const void *data, size_t length) {
  if (dest == nullptr || capacity == 0) return 0;
  constexpr size_t kLineLength = 79;
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  if (bytes == nullptr) length = 0;

  size_t used = 0;
  for (size_t offset = 0; offset < length; offset += 16) {
    // A line goes in only while it leaves room to spare for the NUL.
    if (used + kLineLength + 1 >= capacity) break;
    char *line = dest + used;
    std::memset(line, ' ', kLineLength);
    unsigned shown = static_cast<unsigned>(offset & 0xFFFF);
    for (int i = 0; i < 4; ++i) line[2 + i] = kDigits[(shown >> (12 - 4 * i)) & 0xF];
    line[6] = ':';
    for (size_t k = 0; k < 16 && offset + k < length; ++k) {
      unsigned char b = bytes[offset + k];
      line[9 + 3 * k] = kDigits[b >> 4];
      line[10 + 3 * k] = kDigits[b & 0xF];
      if (k == 7) line[32] = '-';
      line[60 + k] = (b >= 0x20 && b != 0xFF) ? static_cast<char>(b) : ' ';
    }
    used += kLineLength;
  }
  dest[used] = '\0';
  return 0;
}

char *NextField(char *text) {
  char *p = text != nullptr ? text : nextFieldPosition;
  if (p == nullptr) return nullptr;

  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  char *field = p;

  char quote = '\0';  // the quote character of an open quoted stretch
  for (; *p != '\0'; ++p) {
    if (quote != '\0') {
      if (*p == quote) quote = '\0';
      continue;
    }
    if (*p == '"' || *p == '\'') {
      quote = *p;
      continue;
    }
    if (*p == ' ' || *p == '=' || *p == '+' || *p == '\r' || *p == '\n' || *p == ',') break;
  }

  if (p == field) {  // nothing before the end or the next delimiter
    nextFieldPosition = nullptr;
    return nullptr;
  }
  if (*p == '\0') {
    nextFieldPosition = nullptr;
  } else {
    *p = '\0';
    nextFieldPosition = p + 1;
  }
  return field;
}

char *StripQuotes(char *field) {
  if (field == nullptr || field[0] != '"') return field;
  size_t length = std::strlen(field);
  if (length <= 1) return field;
  field[length - 1] = '\0';
  return field + 1;
}
