// snpp/snpp_settings.h - SNPP.INI, the gateway's configuration: its TCP
// port and the optional list of users who must log in (LOGI) before they
// may page, with the check of a login.
//
// SNPP.INI is a text file in the current directory.  Lines that begin
// with ";" or "#", and lines shorter than four characters, are skipped.
// On the other lines the first tokens, split at blanks, tabs and "=",
// are key and value:
//   TcpPort = 444                    a key that contains "TcpPort"
//                                    (case-sensitive): the port, 0-65535;
//                                    the last such line wins
//   SnppUser = bill $y$j9T$...       a user: login ID (at most 31
//                                    characters) and the crypt(3) hash of
//                                    the password (openssl passwd -6, or
//                                    mkpasswd); the key ignores case
// Every other line is ignored.  Passwords are never written in the file:
// only their salted hashes, so the file does not give them away.
//
// With no SnppUser line the gateway is open to its network: LOGI is
// answered as accepted whatever it carries.  With users, a page needs a
// LOGI whose password matches its user's hash.  A SnppUser line that
// cannot be used (no hash, a hash crypt(3) does not know or that is
// damaged, a login ID that is too long, more than kSnppMaxUsers users)
// makes the whole file unusable: the gateway then does not start, rather
// than start open or without a user someone counts on.
//
// Threads: LoadSnppSettings runs once on the main thread at start-up;
// afterwards the settings are read-only and SnppLoginMatches may run on
// every connection thread at once.  Writes no part of ServerState.
//
// Errors: LoadSnppSettings returns kSnppIniRead, kSnppIniMissing or
// kSnppIniInvalid (with a one-line reason); SnppLoginMatches answers
// whether a login is accepted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t kSnppIniLineLimit = 255;    // characters of one SNPP.INI line
constexpr int kSnppMaxUsers = 50;            // SnppUser lines
constexpr size_t kSnppLoginIdCapacity = 32;  // login ID, NUL included
constexpr size_t kSnppHashCapacity = 128;    // password hash, NUL included

// One user who may log in.
struct SnppUser {
  char loginId[kSnppLoginIdCapacity];    // compared exactly (letter case counts)
  char passwordHash[kSnppHashCapacity];  // crypt(3) hash: "$6$salt$..." or "$y$..."
};

// What SNPP.INI says.
struct SnppSettings {
  uint16_t tcpPort;  // 0: the system chooses
  int userCount;     // users in use; 0 = open gateway
  std::array<SnppUser, kSnppMaxUsers> users;
};

constexpr int kSnppIniRead = 0;     // read; settings filled
constexpr int kSnppIniMissing = 1;  // the file cannot be opened
constexpr int kSnppIniInvalid = 2;  // a TcpPort or SnppUser line cannot be used

// Reads path into *settings (zeroed first).  On kSnppIniInvalid, problem
// (capacity bytes) gets a reason such as "SNPP.INI line 4: SnppUser
// needs a password hash" without a line feed; otherwise it is emptied.
int LoadSnppSettings(const char *path, SnppSettings *settings, char *problem,
                     size_t problemCapacity);

// True when settings has a user loginId whose hash matches password
// (never for a null or empty password).  The hash of the password is
// computed whether or not the user exists, and compared in constant
// time, so neither the time taken nor the answer tells which part was
// wrong.  With no users configured it answers false: callers decide what
// an open gateway does (SnppLoginRequired).
bool SnppLoginMatches(const SnppSettings &settings, const char *loginId, const char *password);

// True when settings lists users, so a page needs a LOGI first.
inline bool SnppLoginRequired(const SnppSettings &settings) {
  return settings.userCount > 0;
}
