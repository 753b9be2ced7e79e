// server/state.h - ServerState, the one process-wide record of the paging
// library, and the library callbacks a program supplies.
//
// paged creates one ServerState at start-up (CreateServerState) and never
// frees it; tests create one per test.  Fields are grouped by the
// subsystem that owns them; each group says who writes it, who reads it
// and under which lock.  Lock order, when more than one is held:
//   requestLock -> atLock -> nowLock
// (a pipe request may touch both queues; the AT task moves an AT entry
// into the NOW queue; the main thread takes only nowLock).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "common/config.h"
#include "common/event.h"
#include "common/lock.h"

constexpr int kNowSlots = 40;               // NOW ring slots; at most 39 wait
constexpr int kAtSlots = 200;               // AT queue entries
constexpr size_t kNameCapacity = 32;        // name and pageId fields of the queues
constexpr size_t kMessageCapacity = 16000;  // message field of a queue slot
constexpr size_t kReplyCapacity = 10000;    // reply buffer of the request service
constexpr size_t kRecipientCapacity = 150;  // recipient text of a client's page (149 characters)
// mappedMessage: room for a message as two hex digits a byte (UCP).
constexpr size_t kMappedCapacity = 2 * kMessageCapacity + 1;

// Flag word bits.
constexpr uint32_t kFlagLanMode = 0x01;    // paged answered the client start-up's probe
constexpr uint32_t kFlagSnppBusy = 0x10;   // a client's SNPP page attempt is under way
constexpr uint32_t kFlagDebugMode = 0x20;  // debugMode: console debug output
constexpr uint32_t kFlagAtChanged = 0x40;  // atChanged: AT queue differs from at.dat
constexpr uint32_t kFlagRinglogPresent = 0x200;
constexpr uint32_t kFlagScriptSentMessage = 0x400;
constexpr uint32_t kFlagScriptSentId = 0x800;

// Script paging (engine/script.h): the pairs of a script file.
constexpr int kScriptPairs = 100;           // pairs a script may hold
constexpr size_t kScriptTextCapacity = 70;  // one send or expect text with its NUL

// One pair of a script: a text to send, then a text to wait for.
struct ScriptLine {
  char send[kScriptTextCapacity];    // sent by SendScriptText, escapes and all
  char expect[kScriptTextCapacity];  // waited for; empty: no wait
};

// One NOW-queue slot.
struct PageItem {
  char name[kNameCapacity];        // recipient as queued (person, member or PageID)
  char pageId[kNameCapacity];      // the PageID to page
  char message[kMessageCapacity];  // one piece, at most 4000 characters
};

// When an AT entry is due (the fields of a C struct tm, month 1-12).
struct DueTime {
  int32_t second;
  int32_t minute;
  int32_t hour;
  int32_t day;       // day of month
  int32_t month;     // 1-12
  int32_t year;      // as sent for AtTime entries, years since 1900 for InMinutes
  int32_t weekday;   // not used
  int32_t yearDay;   // not used
  int32_t daylight;  // not used
};

// One AT-queue entry; its encoded image is also the at.dat record.
struct AtEntry {
  int16_t inUse;                   // 0 free, 1 in use
  DueTime due;                     // when to move it to the NOW queue
  char name[kNameCapacity];        // recipient from the request
  char pageId[kNameCapacity];      // pager ID resolved by the request handler
  char message[kMessageCapacity];  // the whole message
};

struct NowQueue {
  std::array<PageItem, kNowSlots> items;  // the ring
  int32_t readIndex;                      // oldest waiting page
  int32_t writeIndex;                     // slot for the next page
};

// Callbacks each program linking the paging library supplies.  paged's do
// nothing (DefaultHooks).
struct LibraryHooks {
  void (*statusHook)(const char *text);                       // progress text
  int (*idleHook)();                                          // after each 50 ms wait
  int (*sendRequestHook)(int length, const uint8_t *record);  // deliver a PageRequest
};

struct ServerState {
  /* Configuration: written by LoadConfig on the main thread before any
   * other thread starts; read-only afterwards, so read without a lock. */
  PagingConfig config;

  /* NOW queue: written by the pipe threads (QueuePage) and AtQueueTask,
   * read and emptied by the main thread (TakeNextPage).  Every access
   * holds nowLock. */
  CheckedMutex nowLock;
  NowQueue now;

  /* AT queue: filled and cleared by the pipe threads, cleared by
   * AtQueueTask, saved by ChangedAtTask and at shutdown.  Every access
   * holds atLock.  The atChanged bit lives in flags. */
  CheckedMutex atLock;
  std::array<AtEntry, kAtSlots> at;
  // 1 once AtQueuePass has logged that entry i, due, waits for room in
  // the NOW queue; back to 0 whenever the entry is filled or cleared, so
  // each waiting page is logged once, not on every pass.
  std::array<uint8_t, kAtSlots> atWaitLogged;

  /* Request service: one request is handled at a time, from decoding it
   * to building its reply, under requestLock; the reply buffer belongs to
   * the request being handled (its thread copies the reply out before it
   * releases the lock and writes it). */
  CheckedMutex requestLock;
  char reply[kReplyCapacity];  // reply text, no terminating NUL needed
  int32_t replyLength;         // bytes of reply to send
  Event requestIdleEvent;      // reset while a request is handled

  /* Engine: written and read by the dispatching (main) thread only. */
  int32_t currentSystem;                      // SystemEntry of the page in hand
  int32_t takenPageSystem;                    // system of the page taken last
  char currentName[kNameCapacity];            // name of the page in hand
  char currentPageId[kNameCapacity];          // PageID of the page in hand
  char currentMessage[kMessageCapacity + 1];  // message of the page in hand
  char mappedMessage[kMappedCapacity];        // message after TAP mapping or UCP hex encoding
  std::atomic<uint8_t> abortFlag;             // nonzero: stop the delivery
  uint8_t ringlogProbed;                      // 1 once Ringlog was probed (engine/ringlog.h)
  char ringlogPort[30];                       // Port named in the last Ringlog request

  /* Script paging: the table LoadScript fills just before each script
   * page; the dispatching thread only. */
  std::array<ScriptLine, kScriptPairs> script;  // pairs of the script loaded last
  int32_t scriptCount;                          // pairs in script; 0 when none is usable

  /* Client page (merlin, bunting, ortolan): written by the client's own
   * thread before it starts an attempt, read by the attempt (the SNPP
   * client, snpp/snpp_client.h).  The attempt stores pageResult and then
   * clears kFlagSnppBusy, so a thread that sees the busy bit clear reads
   * the result of the attempt that ended. */
  char pageRecipient[kRecipientCapacity];  // pager ID, name or group to page
  char pageMessage[kMessageCapacity];      // message text
  std::atomic<int32_t> pageResult;         // last attempt: 0 accepted, else failed

  /* Process: flags may be set and cleared by any thread (atomic);
   * failureCount belongs to the main loop. */
  std::atomic<uint32_t> flags;  // kFlag* bits
  int32_t failureCount;         // consecutive failed dispatch passes
  LibraryHooks hooks;           // the program's callbacks
  Event stopEvent;              // posted to end the main loop
};

// Allocates a zero-filled ServerState with DefaultHooks.  Returns null
// when memory cannot be had.
ServerState *CreateServerState();

// The do-nothing callbacks of paged.
LibraryHooks DefaultHooks();

// Flag helpers (atomic).
inline bool FlagSet(const ServerState &s, uint32_t bit) {
  return (s.flags.load(std::memory_order_relaxed) & bit) != 0;
}
inline void SetFlag(ServerState &s, uint32_t bit) {
  s.flags.fetch_or(bit);
}
inline void ClearFlag(ServerState &s, uint32_t bit) {
  s.flags.fetch_and(~bit);
}

// Prints a FormatText expansion on the console when debugMode is set;
// never logged.
void DebugPrint(const ServerState &s, const char *format, ...);

// Prints "\n<recipient>:<message>\n" on the console when debugMode is
// set, the message whole (it may run to 16000 characters, more than a
// DebugPrint line holds) and in one piece between other threads' output;
// never logged.
void DebugPrintPage(const ServerState &s, const char *recipient, const char *message);
