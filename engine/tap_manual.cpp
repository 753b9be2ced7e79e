/*
 * Hands queued pages to a terminal through its manual-mode dialogue, several in one call. After
 * dialling and a greeting wait, it selects manual mode, then loops: take the head page, send its
 * PageID, wait for the message prompt, send the mapped message, report it paged. An abort seen
 * after any wait closes the port and returns 0; other failures end the call through CallEnd with
 * 1.
 */
#include "engine/tap_manual.h"

#include "common/format.h"
#include "engine/dispatch.h"
#include "engine/modem.h"
#include "engine/serial.h"
#include "engine/tap.h"

namespace {

// Closes the port without CallEnd and returns 0, the result an aborted delivery gives.
int AbortCall(SerialPort *port) {
  PortClose(port);
  return 0;
}

}  // namespace

int DoTapManualPage(ServerState &s) {
  DebugPrint(s, "TAP Page - Manual mode\n");
  SerialPort *port = CallSetUp(s);
  if (port == nullptr) return 1;

  int dial = DialSystem(s, port);
  if (dial == kDialAborted) return 0;
  if (dial != kDialConnected) {
    ShowAndLog("%t Error - No CONNECT message\n");
    return CallEnd(s, port, true, 1);
  }
  Status(s, "Connected - Waiting to send message");

  int greeted = PortWaitFor(port, "^M", kManualGreetingSeconds);
  if (Aborted(s)) return AbortCall(port);
  Status(s, "TAP: Manaul Modem");
  if (greeted != 0) {
    ShowAndLog("%t Error - No ID message\n");
    return CallEnd(s, port, true, 1);
  }

  // Manual mode: "M\r" until a prompt holding "RETURN", twice at most.
  bool prompted = false;
  // Stops as soon as a prompt is seen, on abort, or after kManualModeTries sends (two).
  for (int i = 0; i < kManualModeTries && !prompted && !Aborted(s); ++i) {
    PortWrite(port, "M\r");
    prompted = PortWaitFor(port, "RETURN", kManualModeSeconds) == 0;
  }
  if (Aborted(s)) return AbortCall(port);
  if (!prompted) {
    ShowAndLog("%t Error - Pager ID prompt not seen\n");
    return CallEnd(s, port, true, 1);
  }

  // Every page at the head of the queue that goes to this system, in one
  // call.  The next PageID follows a message at once.
  int result = 0;
  for (;;) {
    // A nonzero result means no page to take, so an empty queue still ends the call with 0.
    if (TakeNextPage(s, s.currentPageId, sizeof s.currentPageId, s.currentName,
                     sizeof s.currentName, s.currentMessage, sizeof s.currentMessage) != 0) {
      DebugPrint(s, "Done\n");
      break;
    }
    MapTapMessage(s, s.mappedMessage, sizeof s.mappedMessage, s.currentMessage);
    PortWrite(port, s.currentPageId);
    PortWrite(port, "\r");
    Status(s, "Sent ID");

    int messagePrompt = PortWaitFor(port, "RETURN", kManualPromptSeconds);
    if (Aborted(s)) return AbortCall(port);
    if (messagePrompt != 0) {
      ShowAndLog("%t Error - Pager message prompt not seen\n");
      result = 1;
      // Breaks rather than returning so CallEnd still ends the call.
      break;
    }
    Status(s, "Sending Message");
    PortWrite(port, s.mappedMessage);
    PortWrite(port, "\r");
    DebugPrint(s, "\n");
    ReportPaged(s);
    // Zero means the next head page goes elsewhere; otherwise the loop takes it and sends its
    // PageID straight after this message.
    if (SameSystemNext(s) == 0) {
      DebugPrint(s, "Done\n");
      break;
    }
  }
  return CallEnd(s, port, true, result);
}
