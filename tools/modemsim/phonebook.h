// tools/modemsim/phonebook.h - the modem simulator's phone book: which
// paging terminal (or busy line, or silence) answers each number.
//
// The file is plain text, one number a line; '#' starts a comment;
// blank lines are skipped:
//
//     # number   kind     options (key=value, a value may be "quoted")
//     5550001    tap      password=SECRET behaviour=ack
//     5550002    tapm
//     5550003    ucp      behaviour=nak
//     5551234    numeric
//     5550004    script   login=vireo
//     5550009    busy
//     *          noanswer
//
// Kinds: tap (automatic TAP), tapm (manual TAP), ucp (UCP operation 30),
// numeric (a touch-tone pager: records the digits dialled after the
// commas), script (the LOGIN:/PAGER:/MESSAGE: dialogue), busy, noanswer
// (rings until the carrier wait ends: NO CARRIER), nodialtone.  The number
// "*" stands for every number not listed; without it such numbers do not
// answer.  Numbers are compared in their normalised form (digits, * # and
// A-D), so 555-0001 and 5550001 are the same number.
//
// Options: behaviour= (see kBehaviourNames in phonebook.cpp and the
// README), password= (tap: the log-on password; absent: any is taken),
// login= (script: the answer to LOGIN:; absent: any is taken), idafter=N
// (tap: the Nth CR is answered with "ID="), mafter=N (tapm: the Nth "M"
// line is answered with the pager ID prompt), delay=MS (time from the
// dial to the result code; noanswer: to NO CARRIER), speed=N (the speed in
// "CONNECT N", default 2400).
//
// Threads: the loader and lookups are plain functions over a caller's
// record; one thread at a time.  Errors: LoadPhoneBook and
// ParsePhoneBookLine return 0 or 1 with a message in the caller's buffer;
// FindPhoneEntry returns an index or -1.
#pragma once

#include <array>
#include <cstddef>

constexpr int kPhoneBookCapacity = 100;  // numbers in one phone book
constexpr size_t kNumberCapacity = 32;   // a normalised number and NUL
constexpr size_t kSecretCapacity = 64;   // a password or login and NUL

enum class SimKind { kTap, kTapManual, kUcp, kNumeric, kScript, kBusy, kNoAnswer, kNoDialTone };

// What a terminal does at the point where a test wants it to misbehave.
// kNormal is "ack": every kind's good path.
enum class SimBehaviour {
  kNormal,           // ack: accept log-ons and pages
  kNak,              // tap: NAK every block; ucp: negative acknowledgement
  kNakOnce,          // tap: NAK the first block of a call, ACK the rest
  kRs,               // tap: RS (page refused) for every block
  kEot,              // tap: ESC EOT (forced disconnect) for the first block
  kSilent,           // tap, ucp: no answer to a block or frame; script: no LOGIN: prompt
  kNoId,             // tap: never prompts "ID="
  kNoGoAhead,        // tap: ACKs the log-on but never sends ESC [p
  kNoLogonAck,       // tap: sends the go-ahead without the ACK before it
  kNoPrompt,         // tapm: never answers "M" with the pager ID prompt
  kNoMessagePrompt,  // tapm: takes the pager ID but never prompts for the message
  kNoGreeting,       // tapm: sends no greeting line after the connection
  kReject,           // script: answers the message with REJECTED
};

struct PhoneEntry {
  char number[kNumberCapacity];  // normalised number, or "*" for the default entry
  SimKind kind;
  SimBehaviour behaviour;
  bool checkSecret;              // a password= (tap) or login= (script) was given
  char secret[kSecretCapacity];  // the password or login the terminal expects
  int promptAfter;               // tap: CRs before "ID="; tapm: "M" lines before the prompt
  long delayMs;                  // dial to result code; -1: the modem's default
  long speed;                    // shown in "CONNECT <speed>"
  int line;                      // line of the phone-book file (0 when built in code)
};

struct PhoneBook {
  std::array<PhoneEntry, kPhoneBookCapacity> entries;  // entries[0, count)
  int count;
};

// The name of a kind as the phone book writes it ("tap", "tapm" ...).
const char *KindName(SimKind kind);

// Parses one line.  Returns 0 and fills entry for a number line, -1 for a
// blank or comment line (entry untouched), 1 for an error (message in
// error).
int ParsePhoneBookLine(const char *line, PhoneEntry &entry, char *error, size_t errorCapacity);

// Reads the file at path into book (emptied first).  Returns 0, or 1 with
// "<path>:<line>: <message>" in error; a book with an error is not used.
int LoadPhoneBook(const char *path, PhoneBook &book, char *error, size_t errorCapacity);

// Index of the entry for a normalised number, else of the "*" entry,
// else -1.
int FindPhoneEntry(const PhoneBook &book, const char *number);
