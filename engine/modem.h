// engine/modem.h - the modem call steps every delivery method shares:
// call set-up, dialling, call end, and the reporting of their lines.
//
// Call set-up clears AbortFlag, tells StatusHook "Calling System - Please
// Wait", opens the Port of the current system, points the port's abort
// reference at AbortFlag, sets its trace from debugMode, sets the line,
// sends ModemInitString and CR and waits 5 s for "OK".  Dialling writes
// "ATDT <SystemPhoneNumber>\r" and waits 40 s for "CONNECT".  The call end
// drains (TAP, manual TAP), closes, and pauses 1500 ms.
//
// Reporting: every line a delivery shows and logs goes through ShowAndLog
// (common/format.h): formatted with FormatText from a format beginning
// "%t " and ending "\n", printed, appended to the log; the finished text
// is never used as a format again.  ReportPaged is the one success line.
// Console-only debug lines go through DebugPrint (server/state.h).
//
// Threads: the dispatching thread only.  ServerState written: abortFlag
// (cleared at set-up); currentSystem, the hooks and the configuration are
// read.
//
// Errors: CallSetUp returns the port or null (the delivery then returns
// 1, the page stays queued, nothing is logged); DialSystem 0/1/2 as
// declared; CallEnd returns the result it is given.
#pragma once

#include "engine/serial.h"
#include "server/state.h"

constexpr int kInitReplySeconds = 5;      // wait for "OK" after the init string
constexpr int kConnectSeconds = 40;       // wait for "CONNECT" after dialling
constexpr long kAfterCallPauseMs = 1500;  // pause after every call

// The pager system of the page in hand (s.currentSystem).
const SystemEntry &CurrentSystem(const ServerState &s);

// Passes text to the program's StatusHook.
void Status(ServerState &s, const char *text);

// True while AbortFlag is raised.
bool Aborted(const ServerState &s);

// The call set-up.  Returns the open port, or null when it could not be
// opened (with debugMode "Error opening up port\n" is printed).  Line
// settings refused: "%t Error setting up port\n"; no "OK": "%t Error
// sending init string to modem\n"; both go on.
SerialPort *CallSetUp(ServerState &s);

// Dials the current system ("ATDT %s\r") and waits 40 s for "CONNECT".
// Returns 0 connected; 1 no CONNECT; 2 AbortFlag was raised: the port is
// then already closed (the delivery returns 0).
constexpr int kDialConnected = 0;
constexpr int kDialNoConnect = 1;
constexpr int kDialAborted = 2;
int DialSystem(ServerState &s, SerialPort *port);

// The call end.  drain: PortDrain first (TAP, manual TAP).  Then
// PortClose and a pause of 1500 ms.  Returns result.
int CallEnd(ServerState &s, SerialPort *port, bool drain, int result);

// Reports "%t Paged: %s\n" with currentName and tells StatusHook "Sent
// Message".
void ReportPaged(ServerState &s);
