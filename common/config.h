// common/config.h - page.ini and the in-memory directory of pager
// systems, people and groups, with its lookups.
//
// LoadConfig reads page.ini once at start-up into a PagingConfig: a
// tokenizer feeds a table-driven state machine, and each completed entry
// is checked against the entries before it (CommitEntry) and added to its
// table.  Syntax and consistency errors are shown and logged (ShowAndLog)
// with the messages and line numbers users see; loading goes on after
// each.  The file is read in text mode: a CR before an LF is dropped, so
// files made on DOS read the same.
//
// Fixed tables: 15 system slots (14 used), 500 name slots (499 used), 30
// group slots (29 used); nothing grows.  A value longer than its field is
// cut to the field (the field keeps its first capacity - 1 characters;
// TapPassWord keeps 20); nothing is ever written past a field.  A token's
// text is kept up to 1023 characters and the rest of it is read and
// dropped.  A group's member list takes a name only while list length +
// name length stays below 999, so it never overruns its 1000 bytes.
//
// At the end of the file a token that was never finished is lost without
// a message: a word with no delimiter after it (so "Baud = 2400" as a
// last line without a line feed is ignored) or a quote or bracket never
// closed (the rest of the file is then one unfinished string).
//
// Threads: LoadConfig runs on one thread at start-up, before any other
// thread reads the tables.  It writes only the PagingConfig it is given
// (ServerState's config in paged) and, for a LogFileName key, the log
// file name of common/format.h (SetLogFileName).  After that the tables
// are read-only, so the lookups need no lock and may run on any thread.
//
// The directory's rules live here too, so every module asks the same
// question the same way: which person a page is for (FindPerson), which
// system serves that person (SystemOfPerson: numeric pagers go through
// the system named "Numeric"), a recipient's message limit, and the walk
// over a group's member list (NextGroupMember).
//
// Errors: LoadConfig returns 0 or 1 as described at its declaration; the
// lookups return an index or -1 (PageIdOfName null); NextGroupMember 0
// or 1 (no more members).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int kSystemSlots = 15;  // SystemEntry slots
constexpr int kMaxSystems = 14;   // systems ever counted
constexpr int kNameSlots = 500;   // NameEntry slots
constexpr int kMaxNames = 499;    // people ever counted
constexpr int kGroupSlots = 30;   // GroupEntry slots
constexpr int kMaxGroups = 29;    // groups ever counted

constexpr int kDefaultMaxMessageLength = 230;
constexpr int kMinMaxMessageLength = 60;
constexpr int kMaxMaxMessageLength = 4000;

enum class StopBits : uint8_t { One = 0, Two = 1, OneAndHalf = 2 };
enum class SystemType : uint8_t { Tap = 0, Script = 1, TapM = 2, UCP = 3 };
enum class PagerType : uint8_t { Numeric = 0, Alphanumeric = 1 };
enum class CodePage : uint8_t { CP437 = 0, CP850 = 1 };

// One pager system: a paging company's terminal and how to reach it.
struct SystemEntry {
  char modemInitString[70];    // ModemInitString, sent before dialling
  char port[30];               // Port: COMn or a device path
  int32_t baud;                // Baud: line speed
  char parity;                 // Parity: 'E' 'O' 'N' 'S' 'M', 0 when not set
  uint8_t dataBits;            // DataBits
  StopBits stopBits;           // StopBits: One when not set
  int32_t maxMessageLength;    // MaxMessageLength: 60..4000, default 230
  char systemName[30];         // [entry name]: key of the table
  char systemPhoneNumber[22];  // SystemPhoneNumber: dialled number
  char scriptFileName[100];    // ScriptFileName: for SystemType Script
  char tapPassWord[21];        // TapPassWord: at most 20 characters + NUL
  SystemType systemType;       // SystemType: Tap (default), Script, TapM, UCP
};

// One person who carries a pager.
struct NameEntry {
  char name[32];        // [entry name]: key of the table
  char pageId[22];      // PageID: the pager's ID at its paging company
  char systemName[30];  // SystemName: system of an alphanumeric pager
  PagerType pagerType;  // PagerType: Numeric (default) or Alphanumeric
};

constexpr size_t kMemberListCapacity = 1000;

// One group of people.
struct GroupEntry {
  char groupName[30];                 // [entry name]: key of the table
  char members[kMemberListCapacity];  // member names, each followed by ','
};

// Settings that act in any section.
struct GlobalSettings {
  char hostName[80];       // HostName: SNPP server of the SNPP clients
  char lanServerName[80];  // LanServerName: server whose pipe to use
  uint16_t tcpPort;        // TcpPort: SNPP server port
  char logFileName[256];   // LogFileName: replaces log.txt when set
  CodePage mapCodePage;    // MapCodePage: CP437 (0) or CP850 (1)
};

// The directory read from page.ini.  Value-initialise it (PagingConfig{})
// for empty tables.
struct PagingConfig {
  std::array<SystemEntry, kSystemSlots> systems;  // pager systems
  int32_t systemCount;                            // used slots, <= kMaxSystems
  std::array<NameEntry, kNameSlots> names;        // people
  int32_t nameCount;                              // used slots, <= kMaxNames
  std::array<GroupEntry, kGroupSlots> groups;     // groups
  int32_t groupCount;                             // used slots, <= kMaxGroups
  GlobalSettings global;                          // global settings
};

// Reads fileName into config, adding to what the tables already hold.
// Returns 0 when the file was read without a syntax error; 1 when it was
// missing or unreadable or had at least one syntax error (each reported
// with "%t File: '%s'  Syntax error (%s) in line - %d\n").  Consistency
// errors are reported but do not change the result.  A LogFileName key
// also switches WriteLog to that file (SetLogFileName).
int LoadConfig(PagingConfig &config, const char *fileName);

// Lookups: the first entry whose key matches text ignoring letter case,
// or -1 (also for a null text).
int FindNameByName(const PagingConfig &config, const char *text);
int FindNameByPageId(const PagingConfig &config, const char *text);
int FindSystemByName(const PagingConfig &config, const char *text);
int FindGroupByName(const PagingConfig &config, const char *text);

// The pager ID of the first person whose name matches text, or null.
const char *PageIdOfName(const PagingConfig &config, const char *text);

// The person a page is for: the one named name, else the one whose PageID
// is pageId (either may be null).  Returns a NameEntry index or -1.
int FindPerson(const PagingConfig &config, const char *name, const char *pageId);

// The pager system that serves person (a NameEntry index): every numeric
// pager is dialled through the one system named "Numeric", an
// alphanumeric pager through its own SystemName.  Returns a SystemEntry
// index, or -1 when person or the system is not found.
int SystemOfPerson(const PagingConfig &config, int person);

// The message limit of a recipient (a person's name, else a PageID): the
// MaxMessageLength of the system serving that person, or 0 when the
// person or the system is not found.
int MessageLimitOf(const PagingConfig &config, const char *recipient);

// Walks a group's member list (names each followed by ',', read up to the
// NUL or the end of the field, empty names skipped).  Start with *cursor
// 0; each call copies the next member into member (capacity bytes, cut
// to fit; kMemberListCapacity + 1 holds any member) and moves *cursor on.
// Returns 0 when a member was copied, 1 when there is none left.
int NextGroupMember(const GroupEntry &group, size_t *cursor, char *member, size_t capacity);
