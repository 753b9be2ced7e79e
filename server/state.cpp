/*
 * Creates the process-wide ServerState with do-nothing callbacks, and prints console debug output
 * only while kFlagDebugMode is set. DebugPrint formats into one fixed line. DebugPrintPage writes
 * the recipient and message in pieces under the stdout stream lock, so a long message appears
 * whole and other threads' output cannot fall between its pieces.
 */
#include "server/state.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "common/format.h"
#include "common/text.h"

namespace {
void NoStatus(const char *) {}
int NoIdle() {
  return 0;
}
int NoSend(int, const uint8_t *) {
  return 0;
}
}  // namespace

LibraryHooks DefaultHooks() {
  return LibraryHooks{NoStatus, NoIdle, NoSend};
}

ServerState *CreateServerState() {
  // Value-initialisation zero-fills every table and field.
  ServerState *s = new (std::nothrow) ServerState();
  if (s == nullptr) return nullptr;
  // Replaces the null callback pointers that the zero-fill left.
  s->hooks = DefaultHooks();
  return s;
}

void DebugPrint(const ServerState &s, const char *format, ...) {
  if (!FlagSet(s, kFlagDebugMode)) return;
  char line[kMessageLineCapacity];
  va_list args;
  va_start(args, format);
  FormatTextV(line, sizeof line, format, args);
  va_end(args);
  std::fputs(line, stdout);
  std::fflush(stdout);
}

void DebugPrintPage(const ServerState &s, const char *recipient, const char *message) {
  if (!FlagSet(s, kFlagDebugMode)) return;
  flockfile(stdout);
  std::fputs("\n", stdout);
  char shown[kRecipientCapacity];
  // Only the recipient goes through CopyPrintable; the message is written as it is.
  CopyPrintable(shown, sizeof shown, recipient != nullptr ? recipient : "(null)");
  std::fputs(shown, stdout);
  std::fputs(":", stdout);
  std::fputs(message != nullptr ? message : "(null)", stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}
