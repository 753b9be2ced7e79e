#include "engine/numeric.h"

#include <algorithm>
#include <cstring>

#include "common/clock.h"
#include "common/format.h"
#include "common/text.h"
#include "engine/dispatch.h"
#include "engine/modem.h"
#include "engine/serial.h"
#include "engine/ucp.h"
#include "server/now_queue.h"

namespace {

// How the wait after the dial string ended.
enum class DialOutcome { WaitOver, Busy, NoDialTone, Aborted };

// Copies the head page into the current-page fields without taking it:
// the page leaves the queue only when the call was made.  The dispatching
// thread is the only one that removes pages, so the head stays the same
// until TakeNextPage.  Returns 0, or 1 when the queue is empty.
int ReadHeadPage(ServerState &s) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  const PageItem *head = NowPageLocked(s, 0);
  if (head == nullptr) return 1;
  CopyFieldN(s.currentPageId, sizeof s.currentPageId, head->pageId, sizeof head->pageId);
  CopyFieldN(s.currentName, sizeof s.currentName, head->name, sizeof head->name);
  CopyFieldN(s.currentMessage, sizeof s.currentMessage, head->message, sizeof head->message);
  return 0;
}

// Number of characters 0 to 9 in text.
int CountDigits(const char *text) {
  int count = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p >= '0' && *p <= '9') ++count;
  }
  return count;
}

// True when the last received bytes in window (length n) end with text.
bool EndsWith(const char *window, size_t n, const char *text) {
  size_t length = std::strlen(text);
  return n >= length && std::memcmp(window + n - length, text, length) == 0;
}

// The 20-second wait after the dial string: over when the time has
// passed (never before), at once on AbortFlag, BUSY or NO DIALTONE.
// Bytes are compared on their low 7 bits.
DialOutcome WaitAfterDialling(ServerState &s, SerialPort *port) {
  constexpr size_t kWindow = 16;
  char window[kWindow];
  size_t held = 0;
  int64_t start = CurrentClock().MonotonicMs();
  for (;;) {
    if (Aborted(s)) return DialOutcome::Aborted;
    int64_t passed = CurrentClock().MonotonicMs() - start;
    if (passed > kNumericWaitMs) return DialOutcome::WaitOver;
    long step = static_cast<long>(std::min<int64_t>(kIdleStepMs, kNumericWaitMs - passed + 1));
    int timedOut = 0;
    int c = PortReadCharTimed(port, step, &timedOut);
    if (c < 0) return DialOutcome::WaitOver;  // the port is gone: nothing more to hear
    if (timedOut != 0) continue;
    if (held == kWindow) {
      std::memmove(window, window + 1, kWindow - 1);
      --held;
    }
    window[held++] = static_cast<char>(c & 0x7F);
    if (EndsWith(window, held, "BUSY")) return DialOutcome::Busy;
    if (EndsWith(window, held, "NO DIALTONE")) return DialOutcome::NoDialTone;
  }
}

}  // namespace

int DoNumeric(ServerState &s) {
  DebugPrint(s, "DoNumeric\n");
  if (ReadHeadPage(s) != 0) return 1;

  char digits[kNumericDigitsCapacity];
  DigitsOnly(digits, sizeof digits, s.currentMessage);
  int dropped = CountDigits(s.currentMessage) - static_cast<int>(std::strlen(digits));

  SerialPort *port = CallSetUp(s);
  if (port == nullptr) return 1;  // the page stays queued
  if (Aborted(s)) {
    PortClose(port);
    return 0;
  }

  char dial[kMessageLineCapacity];
  FormatText(dial, sizeof dial, "ATDT %s,,,,,%s\r", s.currentPageId, digits);
  PortWrite(port, dial);

  DialOutcome outcome = WaitAfterDialling(s, port);
  PortWrite(port, "\r");
  Pause(s, kNumericHangUpPauseMs);
  PortClose(port);

  char shown[sizeof s.currentName];  // the name as logged
  switch (outcome) {
    case DialOutcome::Aborted:
      return 0;  // DispatchPass clears the queue
    case DialOutcome::Busy:
    case DialOutcome::NoDialTone:
      CopyPrintable(shown, sizeof shown, s.currentName);
      ShowAndLog("%t Error - Numeric page not sent (%s): %s\n",
                 outcome == DialOutcome::Busy ? "BUSY" : "NO DIALTONE", shown);
      return 1;  // the page stays queued
    case DialOutcome::WaitOver:
      break;
  }
  if (Aborted(s)) return 0;

  TakeNextPage(s, s.currentPageId, sizeof s.currentPageId, s.currentName, sizeof s.currentName,
               s.currentMessage, sizeof s.currentMessage);
  if (dropped > 0) {
    CopyPrintable(shown, sizeof shown, s.currentName);
    ShowAndLog("%t Numeric page to %s: %d digits dropped, the first 39 sent\n", shown, dropped);
  }
  ReportPaged(s);
  return 0;
}
