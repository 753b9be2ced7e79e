// common/textfile.h - reading text files the way the system reads them
// in "text mode": a CR that stands before an LF is dropped, so files made
// on DOS or Windows read the same as Linux ones.  page.ini, message
// files, the log shown to clients, SNPP.INI and script files are read
// through here.
//
// Threads: a TextReader belongs to one thread.  Errors: Open and Seek
// return 0 or an errno value; reads report the end of the file, Failed a
// read error.
#pragma once

#include <cstddef>
#include <cstdio>

class TextReader {
 public:
  TextReader() = default;
  ~TextReader();
  TextReader(const TextReader &) = delete;
  TextReader &operator=(const TextReader &) = delete;

  // Opens path for reading.  Returns 0, or the errno of the failure
  // (EISDIR for a folder, which fopen would accept).
  int Open(const char *path);
  bool IsOpen() const { return file_ != nullptr; }
  void Close();

  // The next character with CR LF read as LF, or EOF.
  int GetChar();

  // Reads at most capacity - 1 characters of one line into line (always
  // terminated, like fgets): stops after a line feed (which is kept) or
  // when the line is full; the rest of a longer line is read by the next
  // call.  Returns the number of characters stored; 0 at the end of the
  // file.
  size_t ReadLine(char *line, size_t capacity);

  // True once a read met the end of the file.
  bool AtEnd() const { return atEnd_; }

  // True when a read failed (as ferror); the end of the file is no
  // failure.
  bool Failed() const;

  // Bytes in the file, as its end's offset (the read position is kept),
  // or -1 when it cannot be told.
  long long Size();

  // Moves the read position to offset bytes from the start (a CR LF pair
  // split by it reads as a lone LF).  Returns 0, or the errno of the
  // failure.
  int Seek(long long offset);

 private:
  FILE *file_ = nullptr;
  bool atEnd_ = false;
};

// Reads up to capacity - 1 characters of the whole file at path into
// text (terminated) with CR LF read as LF.  Returns 0, or the errno of
// the open; *length gets the characters stored.  A file longer than the
// buffer is cut.
int ReadTextFile(const char *path, char *text, size_t capacity, size_t *length);
