// engine/ringlog.h - the port hand-over to Ringlog, the caller-ID program
// that may keep the modem's port open to watch incoming calls.
//
// paged's main loop runs RinglogReleasePort before each dispatch pass and
// RinglogRetakePort after it, and only while pages wait.  The first
// release of a run probes Ringlog once with "HELLO"; when it answers,
// every pass is framed by "CLOSE <Port>" and "OPEN <Port>".  Requests
// travel over \PIPE\RINGLOG (platform/pipe.h), one text message each,
// without a terminating NUL; a reply means success when it contains "OK".
//
// Port named: the Port of currentSystem (the system of the latest
// SendNextPage; the first pager system before any page was sent).  When
// currentSystem names no configured system (a pass that ended on a page
// whose system is missing leaves it at -1), the port named in the
// previous request is used again, so Ringlog gets back what it gave up;
// with neither, the first system's Port; with no system at all nothing
// is sent.  A Port too long for the old 19-character request buffer is
// sent whole (the field holds at most 29 characters).
//
// ServerState written: the ringlogPresent flag bit, ringlogProbed and
// ringlogPort (main thread only); config and currentSystem are read.
//
// Threads: paged's main thread, between passes.  A transaction blocks it
// for at most kRinglogTimeoutMs.
//
// Errors: RinglogCall returns 0 or 1; the release and retake outcomes
// are not looked at (a Ringlog that keeps the port makes the delivery
// fail to open it, and the main loop's back-off retries).
#pragma once

#include <cstddef>

#include "server/state.h"

constexpr const char *kRinglogPipe = "\\PIPE\\RINGLOG";
constexpr int kRinglogTimeoutMs = 30000;        // longest wait for one transaction
constexpr size_t kRinglogReplyCapacity = 1000;  // reply buffer

// One transaction with Ringlog: sends the first length bytes of request
// as one message and reads the reply.  Returns 0 when the pipe answered
// (the whole reply fitted the 1000-byte buffer) and the reply contains
// "OK"; 1 otherwise (no Ringlog, busy past the time-out, a reply without
// "OK").
int RinglogCall(const char *request, size_t length);

// Before a pass: on the first call of the run, probe with "HELLO" (on
// success print "Ringlog for OS/2 found." on the console and set
// ringlogPresent); then, while Ringlog is present, send "CLOSE <Port>".
void RinglogReleasePort(ServerState &s);

// After a pass: while Ringlog is present, send "OPEN <Port>".
void RinglogRetakePort(ServerState &s);
