// apps/merlin/merlin.h - merlin, the command-line SNPP client: sends one
// page through an SNPP server (normally pipit) from the command line or
// from a message file.  It reads page.ini (through the client start-up)
// only for the server's HostName and TcpPort; the recipient goes to the
// server as it was given.
//
// Command line, three forms:
//   merlin id message     the message is the second argument
//   merlin id @file       the message is the first 300 characters of file
//   merlin @file          the recipient is the file's first line (at most
//                         99 characters, without its line end), the message
//                         the up to 300 characters that follow it
// Files are read in text mode (CR LF read as LF).  The usage text is shown
// when the arguments fit none of the forms: no argument, more than two, a
// single argument without "@", a message file that cannot be opened (or is
// a folder), an empty first line in the @file form (no recipient), or a
// recipient longer than the page form holds (149 characters).  A message
// argument longer than the page form holds (15999 characters) is cut.
//
// Threads: the main thread only; the SNPP client adds its reply reader.
// Writes the client page of its ServerState (pageRecipient, pageMessage).
// Errors: the program's exit status is 0 in every case; what went wrong
// is printed on standard output.
#pragma once

#include <cstddef>

#include "server/state.h"

constexpr size_t kMerlinFileMessageLimit = 300;  // characters of a message file
constexpr size_t kMerlinFirstLineLimit = 99;     // characters of the recipient line

// One parsed command line.
struct MerlinPage {
  char recipient[kRecipientCapacity];
  char message[kMessageCapacity];
};

enum class MerlinOutcome {
  kSend,   // *out holds recipient and message
  kUsage,  // show the usage text
};

// Parses argv[1] .. argv[argc - 1] into *out (zeroed first), reading a
// message file when one is named.
MerlinOutcome ParseMerlinArguments(int argc, const char *const *argv, MerlinPage *out);

// Prints the usage text on standard output (its last line without a line
// feed).
void PrintMerlinUsage();

// The whole program: parse, client start-up, send.  Returns the exit
// status, 0.
int RunMerlin(int argc, const char *const *argv);
