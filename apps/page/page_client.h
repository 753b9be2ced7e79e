// apps/page/page_client.h - the command-line client of paged, shared by
// page and dunlin: the argument parser that turns a command line into one
// PageRequest and a pipe path, the usage text, and the two ways of
// carrying the request to \PIPE\PAGED (one combined transaction for page,
// open/write/read/close for dunlin).
//
// Owns: nothing beyond one run.  The record, the pipe path and the reply
// buffer are allocated by RunPageClient and freed when it returns.
// Threads: the main thread of page or dunlin only.  Writes no part of
// ServerState (the clients carry no paging library).
//
// Errors: ParsePageArguments returns an outcome (send, usage, refused);
// when it refuses it leaves a one-line reason, ending in a line feed, in
// ClientRequest::problem.  RunPageClient returns the program's exit
// status:
//   0  reply shown (any reply, server refusals included), usage text
//      shown, "Calloc error", or (dunlin) an empty reply;
//   1  no reply ("Error sending page"), a pipe error of dunlin, or a
//      command line refused for a bad value (a date or time that does
//      not parse, minutes that are not a number,
//      an ID longer than 31 characters, a server name whose pipe path
//      does not fit).  A refused command line sends nothing; its reason
//      goes to standard output, where every other message of the clients
//      goes too.
#pragma once

#include <cstddef>

#include "platform/pipe.h"
#include "server/request.h"

// The local pipe of paged; "\\" + server + this path names it on a LAN
// server (server may be host or host:port).
constexpr const char kPagePipePath[] = "\\PIPE\\PAGED";
constexpr size_t kClientIdLimit = kRequestNameCapacity - 1;  // 31 characters
constexpr size_t kClientProblemCapacity = 320;
constexpr size_t kClientReplyLimit = 4096;  // largest reply buffer a program may ask for

// One parsed command line.
struct ClientRequest {
  PageRequest request;                   // the record to send, version 1
  char pipePath[kPipePathCapacity];      // "\PIPE\PAGED" or "\\server\PIPE\PAGED"
  char problem[kClientProblemCapacity];  // reason of a refusal, with its line feed
};

enum class ParseOutcome {
  kSend,     // request and pipePath are ready
  kUsage,    // the arguments are unusable: show the usage text
  kRefused,  // a value could not be read: show problem, send nothing
};

// Walks argv[1] .. argv[argc - 1] and fills *out (zeroed first).
// Options -n -a -d -i -l -s -c in either letter case; each option takes
// the arguments that follow it whatever they look like; -l and -s take
// an optional number (read by its leading digits; a word without any,
// such as "-c", gives 0) and end the walk; other -x are ignored.  "@file"
// reads a message file (its first line is the ID while none is known).
// The first other argument is the ID, the next the message, further ones
// are ignored.  Messages of 16000 characters or more are cut to 15998.
ParseOutcome ParsePageArguments(int argc, const char *const *argv, ClientRequest *out);

// Builds the pipe path for server (nullptr or "" for the local pipe) into
// dest.  Returns 0, or 1 when it does not fit (dest then empty).
int MakePagePipePath(const char *server, char *dest, size_t capacity);

// How a program carries its request.
enum class ClientTransport {
  kTransaction,  // one PipeCall: connect, write, read, close, 10 s time-out
  kFileLike,     // PipeClient: open, write, read, close as separate calls
};

// What distinguishes page from dunlin.
struct ClientProgram {
  const char *versionLine;  // second line of the usage text, with its line feed
  const char *commandLine;  // third line of the usage text, with its line feed
  size_t replyCapacity;     // reply bytes read at most (<= kClientReplyLimit)
  ClientTransport transport;
};

// Prints the usage text of program on standard output (24 lines, the last
// without a line feed).
void PrintClientUsage(const ClientProgram &program);

// Runs one client invocation: parse, send, show the reply.  Returns the
// exit status (see the top of this file).
int RunPageClient(const ClientProgram &program, int argc, const char *const *argv);
