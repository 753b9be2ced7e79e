// tools/modemsim/transcript.h - the simulator's call log: every byte of
// every call in both directions, with control characters by name, the
// modem's notes ("dial 5550001: tap") and the page lines, one line per
// event, each flushed as it is written:
//
//     14:02:11.131 [3] pc     ATDT 5550001<CR>
//     14:02:11.131 [3] --     dial 5550001: tap
//     14:02:11.131 [3] modem  <CR><LF>CONNECT 2400<CR><LF>
//     14:02:11.400 [3] tap    ID=
//     14:02:11.600 [3] PAGE tap 5550001 id=1234 msg="Hello"
//
// [3] is the number of the session (one open of the port by the
// computer).  The computer's bytes are gathered until another speaker
// talks or Flush is called, so a line the computer wrote in pieces shows
// as one.  A TAP log-on's password is not written: <ESC>PG1 is followed
// by "<password hidden, N characters>".
//
// Threads: one Transcript belongs to one thread.  Errors: write errors of
// the file are ignored (the simulator goes on serving).
#pragma once

#include <cstddef>
#include <cstdio>

class Transcript {
 public:
  using StampFunction = void (*)(char *out, size_t capacity);

  // Lines go to file (not owned; nullptr: nowhere), each starting with
  // what stamp writes (the time of day).
  void Open(FILE *file, StampFunction stamp);
  void SetSession(int session);

  void FromComputer(const char *bytes, size_t length);
  void ToComputer(const char *who, const char *bytes, size_t length);
  void Note(const char *text);
  // A finished line (a page line, "session 3: port opened").
  void Line(const char *text);
  // Writes the computer's gathered bytes, if any.
  void Flush();

 private:
  void Write(const char *who, const char *text);
  void Show(const char *text);

  FILE *file_ = nullptr;
  StampFunction stamp_ = nullptr;
  int session_ = 0;
  int matched_ = 0;      // bytes of <ESC>PG1 matched so far
  bool hiding_ = false;  // inside a log-on's password
  size_t hidden_ = 0;    // password bytes hidden so far
  size_t pendingLength_ = 0;
  char pending_[8192] = "";  // the computer's bytes, already shown
};
