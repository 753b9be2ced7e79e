#include "snpp/snpp_settings.h"

#include <crypt.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/number.h"
#include "common/text.h"
#include "common/textfile.h"

namespace {

bool IsIniSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=';
}

// The next token of an SNPP.INI line, split at blanks, tabs, line ends
// and "=" (NUL written after it), or null.
char *NextIniToken(char **cursor) {
  char *p = *cursor;
  while (*p != '\0' && IsIniSeparator(*p)) ++p;
  if (*p == '\0') {
    *cursor = p;
    return nullptr;
  }
  char *token = p;
  while (*p != '\0' && !IsIniSeparator(*p)) ++p;
  if (*p != '\0') *p++ = '\0';
  *cursor = p;
  return token;
}

void SetProblem(char *problem, size_t capacity, int lineNumber, const char *reason) {
  if (problem == nullptr || capacity == 0) return;
  std::snprintf(problem, capacity, "SNPP.INI line %d: %s", lineNumber, reason);
}

// The work area of crypt_rn: large (about 32 KiB), so it lives on the
// heap, never on a connection thread's small stack.
struct CryptArea {
  crypt_data data;
};

std::unique_ptr<CryptArea> NewCryptArea() {
  std::unique_ptr<CryptArea> area(new (std::nothrow) CryptArea);
  if (area) std::memset(area.get(), 0, sizeof *area);
  return area;
}

// True when hash is a crypt(3) hash of a method in use: its setting is
// accepted by crypt_checksalt and hashing any phrase with it yields a
// text of the same length, so a cut or damaged hash is refused.
bool UsableHash(const char *hash) {
  if (hash[0] != '$' || crypt_checksalt(hash) != CRYPT_SALT_OK) return false;
  std::unique_ptr<CryptArea> area = NewCryptArea();
  if (!area) return false;
  const char *out = crypt_rn("probe", hash, &area->data, sizeof area->data);
  return out != nullptr && out[0] != '*' && std::strlen(out) == std::strlen(hash);
}

// Reads one SnppUser line's login ID and hash into the next user slot.
// Returns 0, or 1 with the reason in problem.
int AddUser(SnppSettings *settings, char **cursor, int lineNumber, char *problem,
            size_t problemCapacity) {
  const char *loginId = NextIniToken(cursor);
  const char *hash = NextIniToken(cursor);
  if (loginId == nullptr || hash == nullptr) {
    SetProblem(problem, problemCapacity, lineNumber,
               "SnppUser needs a login ID and a password hash");
    return 1;
  }
  if (std::strlen(loginId) >= kSnppLoginIdCapacity) {
    SetProblem(problem, problemCapacity, lineNumber, "the login ID is longer than 31 characters");
    return 1;
  }
  if (std::strlen(hash) >= kSnppHashCapacity || !UsableHash(hash)) {
    SetProblem(problem, problemCapacity, lineNumber,
               "the password hash is not a crypt(3) hash (make one with: openssl passwd -6)");
    return 1;
  }
  if (settings->userCount >= kSnppMaxUsers) {
    SetProblem(problem, problemCapacity, lineNumber, "more than 50 SnppUser lines");
    return 1;
  }
  SnppUser &user = settings->users[static_cast<size_t>(settings->userCount++)];
  CopyField(user.loginId, sizeof user.loginId, loginId);
  CopyField(user.passwordHash, sizeof user.passwordHash, hash);
  return 0;
}

// Compares two fixed-size fields in time that depends only on their size.
bool SameInConstantTime(const char *a, const char *b, size_t size) {
  unsigned char difference = 0;
  for (size_t i = 0; i < size; ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace

int LoadSnppSettings(const char *path, SnppSettings *settings, char *problem,
                     size_t problemCapacity) {
  std::memset(settings, 0, sizeof *settings);
  if (problem != nullptr && problemCapacity > 0) problem[0] = '\0';
  TextReader reader;
  if (reader.Open(path) != 0) return kSnppIniMissing;

  char line[kSnppIniLineLimit + 2];  // the characters, a line feed and the NUL
  int lineNumber = 0;
  for (;;) {
    size_t got = reader.ReadLine(line, sizeof line);
    if (got == 0) break;
    ++lineNumber;
    bool tooLong = false;
    if (line[got - 1] != '\n' && got == sizeof line - 1) {
      // Longer than any line of the file may be: drop the rest of it, so
      // it is never read as a line of its own.
      char rest[64];
      size_t more;
      while ((more = reader.ReadLine(rest, sizeof rest)) > 0 && rest[more - 1] != '\n') {
      }
      tooLong = true;
    }
    if (line[0] == ';' || line[0] == '#') continue;
    size_t length = got;
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    if (length < 4) continue;

    char *cursor = line;
    const char *key = NextIniToken(&cursor);
    if (key == nullptr) continue;
    const bool isPort = std::strstr(key, "TcpPort") != nullptr;
    const bool isUser = EqualNoCase(key, "SnppUser") != 0;
    if (!isPort && !isUser) continue;
    if (tooLong) {
      SetProblem(problem, problemCapacity, lineNumber, "the line is longer than 255 characters");
      return kSnppIniInvalid;
    }
    if (isPort) {
      const char *value = NextIniToken(&cursor);
      long port = 0;
      if (value == nullptr || ParseLeadingDecimal(&value, 0, 65535, &port) != 0) {
        SetProblem(problem, problemCapacity, lineNumber, "TcpPort needs a port number 0-65535");
        return kSnppIniInvalid;
      }
      settings->tcpPort = static_cast<uint16_t>(port);
    } else if (AddUser(settings, &cursor, lineNumber, problem, problemCapacity) != 0) {
      return kSnppIniInvalid;
    }
  }
  return kSnppIniRead;
}

bool SnppLoginMatches(const SnppSettings &settings, const char *loginId, const char *password) {
  if (settings.userCount <= 0) return false;
  int found = -1;
  for (int i = 0; i < settings.userCount && loginId != nullptr; ++i) {
    if (std::strcmp(settings.users[static_cast<size_t>(i)].loginId, loginId) == 0) {
      found = i;
      break;
    }
  }
  // An unknown user still costs one hash, with a configured user's
  // setting, so the time taken does not tell that the ID was wrong.
  const SnppUser &user = settings.users[static_cast<size_t>(found >= 0 ? found : 0)];
  std::unique_ptr<CryptArea> area = NewCryptArea();
  if (!area) return false;
  const char *out = crypt_rn(password != nullptr ? password : "", user.passwordHash, &area->data,
                             sizeof area->data);
  if (out == nullptr) return false;
  char computed[kSnppHashCapacity] = {};
  CopyField(computed, sizeof computed, out);
  const bool same = SameInConstantTime(computed, user.passwordHash, kSnppHashCapacity);
  const bool hasPassword = password != nullptr && password[0] != '\0';
  return same && found >= 0 && hasPassword;
}
