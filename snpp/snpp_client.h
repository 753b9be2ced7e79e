// snpp/snpp_client.h - the SNPP client: sends one page (one recipient, one
// message) to an SNPP server (RFC 1861) over TCP, normally the gateway
// pipit, which hands it on to paged.
//
// Two variants of one dialogue:
//   SnppSendPage         blocks its thread for the whole dialogue while a
//                        reply-reader thread counts the server's replies
//                        (merlin calls it on its main thread; the SNPP
//                        build of bunting runs it on a worker thread and
//                        cancels with SnppAbortConnection).
//   SnppSendPagePolling  one thread, no reader: the socket is non-blocking
//                        and the wait loop polls it, calling the caller's
//                        dispatch callback between looks so a window stays
//                        alive and its Cancel button (AbortFlag) works
//                        (ortolan).
//
// The dialogue.  Every line sent ends in CR LF; the client waits for the
// reply to each command before it sends the next:
//   (connect)               wait for the greeting, a 2xx reply
//   PAGE <recipient>        wait for a 2xx reply
//   DATA                    wait for a 3xx reply (354: go ahead)
//   <message lines> "."     wait for a 2xx reply
//   SEND                    wait for the reply; 250 means the page was accepted
//   QUIT                    not waited for
// The recipient goes between double quotes only when it holds a blank, a
// tab, '=', '+' or ',' (the gateway's token separators) or begins with a
// quote; it goes between single quotes when it holds a double quote.  A
// recipient that holds CR or LF, or one that needs quotes and holds both
// quote characters, cannot be sent as one token: the attempt fails before
// connecting.  Message lines end where the message has LF (or CR LF); a
// CR elsewhere is sent as a blank (the gateway turns CRs into blanks
// anyway); a line that begins with "." is sent with a second "." in front
// (the server removes it).  Every command, and the message piece by piece,
// is formatted into one line buffer of kSnppLineCapacity bytes, so a
// message of any length in pageMessage goes out whole; the server decides
// what it keeps (pipit keeps 2999 characters, a recipient of 31).
//
// Replies: a reply line begins with a three-digit code.  A line whose code
// is followed by '-', and a 214 line (help text), continue a reply; any
// other coded line ends one and its code becomes the latest reply code.
// Lines without a code are counted but end nothing.  Reply lines of any
// length are read without being stored (only their first bytes matter).
//
// Waiting for a reply: look whether a reply has ended since the previous
// wait; if not, wait up to 500 ms on the clock seam (common/clock.h) and
// look again, at most kSnppWaitLooks times, so a silent server is given
// about 5.5 seconds.  The wait ends early when a reply arrives, when the
// server closes the connection (no reply can come) and when AbortFlag is
// raised.  The reply counts carry over from page to page within one run of
// the program; each page starts by taking every reply counted so far as
// seen, so a late answer to the previous page's QUIT cannot end its first
// wait.
//
// Results (returned, and stored in ServerState::pageResult before the
// busy bit kFlagSnppBusy is cleared, on every way out):
//                                        SnppSendPage   SnppSendPagePolling
//   page accepted (250 after SEND)           0               0
//   server name cannot be resolved          -1 (*)          -1 (*)
//   recipient cannot be sent (see above)    -1              -1
//   another attempt is under way            -1 (**)         -1 (**)
//   socket or connect fails                 -1              -1
//   a send fails                            -1              -1
//   no reply to greeting, PAGE or DATA      -1              -1
//   no reply after the message or SEND       1              -1
//   a reply with a code other than asked    -1              -1
//     (e.g. "550 Error, Invalid Pager ID", "554 Message Failed")
//   AbortFlag raised before DATA is sent     0               0
//   AbortFlag raised later                   1               0 (***)
// AbortFlag is looked at before the outcome of each wait, and a wait ends
// as soon as it is raised, so a cancelled page ends at once with the
// cancel's result, whether or not the server was answering.
// (*) with "%t Gethostbyname failed\n" on standard output and in the log.
// (**) returned only: pageResult and the busy bit belong to the attempt
// under way.
// (***) SnppSendPagePolling returns 0 whenever AbortFlag is raised when
// it ends, whatever happened before: a cancelled page is no failure.
// SnppSendPage aborts and closes the connection on every way out (QUIT is
// sent only once SEND was answered or its wait ran out);
// SnppSendPagePolling sends QUIT on every way out once connected, then
// closes.
//
// Server: HostName and TcpPort of the configuration's GlobalSettings.  A
// HostName that is a numeric address (IPv4 or IPv6) is used as it is; any
// other is looked up, and each of its addresses is tried in turn
// (platform/tcp.h; the connect waits at most kSnppConnectTimeoutMs).  A
// cancel during the connect takes effect when the connect ends.
// SnppSendPagePolling's program checks the name once at start with
// SnppResolveServer; when that failed, every polling page fails without
// trying again (and without a second log line).
//
// Threads: one attempt at a time per process; the module's connection
// record (socket, reply counts, latest code, the look-up at start) is
// module-wide and guarded by its own lock.  SnppSendPage runs on the
// caller's thread and starts, and always joins, one reader thread per
// page.  SnppAbortConnection may be called from any thread at any time.
// SnppSendPagePolling runs on the caller's thread only.  ServerState:
// reads config.global, pageRecipient, pageMessage and abortFlag; writes
// pageResult and clears kFlagSnppBusy (the caller sets it).  SIGPIPE is
// never raised (sends use MSG_NOSIGNAL).
//
// Errors: the results above; nothing else is reported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/state.h"

constexpr size_t kSnppLineCapacity = 1300;    // the line buffer every command is formatted into
constexpr int kSnppWaitLooks = 11;            // looks of one wait for a reply
constexpr long kSnppLookPauseMs = 500;        // pause between two looks
constexpr long kSnppDispatchStepMs = 50;      // polling variant: longest time between dispatches
constexpr int kSnppConnectTimeoutMs = 20000;  // longest wait for the connection to the server

// Sends the page of s (pageRecipient, pageMessage) to the server of
// s.config.global, blocking the calling thread; a reader thread counts the
// replies.  Returns the result (table above), also stored in
// s.pageResult, and clears kFlagSnppBusy.
int SnppSendPage(ServerState &s);

// Cancels the attempt under way, if any: its connection is shut down at
// once, so a send or receive blocked on it returns and the attempt ends
// (through its usual way out, with the result of the table: callers raise
// AbortFlag first).  Nothing happens when no attempt is under way.  Any
// thread.
void SnppAbortConnection();

// Called by SnppSendPagePolling between looks, at least every
// kSnppDispatchStepMs while it waits for a reply or for room to send, with
// the context given to it.  It dispatches the caller's waiting events (the
// window's messages) and may raise s.abortFlag.
using SnppDispatchHook = void (*)(void *context);

// The one-thread variant of SnppSendPage: non-blocking socket, the replies
// read by the wait loop itself, dispatch(context) called between looks
// (dispatch may be null).  Reports "Connected", "Sent ID", "Sent message"
// and "Closing connection" through s.hooks.statusHook.  Returns the result
// (table above), also stored in s.pageResult, and clears kFlagSnppBusy.
int SnppSendPagePolling(ServerState &s, SnppDispatchHook dispatch, void *context);

// Looks HostName of s.config.global up, once at the start of a program
// that pages with SnppSendPagePolling.  Returns 0, or -1 after writing "%t
// Gethostbyname failed\n" (SnppSendPagePolling then fails every page).
// SnppSendPagePolling calls it itself when the program did not.
int SnppResolveServer(const ServerState &s);

// Helpers of the dialogue, public for the tests.

// Formats the PAGE command for recipient (quoted as described above) into
// line (capacity bytes), CR LF included.  Returns 0, or 1 when the
// recipient cannot be sent as one token or the line does not fit (line is
// then empty).
int SnppFormatPageLine(const char *recipient, char *line, size_t capacity);

// Encodes the message block - the message lines, each ending CR LF, lines
// beginning with "." dot-stuffed, then "." CR LF - piece by piece: each
// call fills out (capacity bytes, at least 8; no NUL is added) with the
// next piece and moves *position (start it at 0).  Returns the piece's
// length; 0 once the whole block has been given.
size_t SnppNextMessagePiece(const char *message, size_t *position, char *out, size_t capacity);

// Reply lines seen since the program started: every line, and the replies
// that ended (the counts the waits compare), and the latest reply code.
struct SnppReplyCounts {
  int32_t lines;       // LF characters received, never reset
  int32_t replies;     // replies ended
  int32_t latestCode;  // code of the latest reply, 0 before the first
};
SnppReplyCounts SnppCurrentReplyCounts();
