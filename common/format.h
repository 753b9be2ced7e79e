// common/format.h - the text formatter with its %t timestamp, the log
// file, the hex dump and the field splitter.
//
// Every message of the system is made the same way: FormatText with a
// format that begins "%t " and ends "\n" into a local buffer, the buffer
// written to standard output unchanged, then passed to WriteLog.
// ShowAndLog does exactly that.  A finished text is never used as a
// format again, so a '%' inside a page message is printed as it is.
//
// Threads: FormatText, HexDump and StripQuotes keep no state and may run
// on any thread at once.  WriteLog may run on many threads and in many
// processes at once: each call's text lands in the file whole (one
// append-mode write under an exclusive file lock).  The log file name is
// process-wide, guarded by its own lock.  NextField keeps the position of
// the text it is splitting per thread, one text at a time.  Writes no
// part of ServerState; the log file name set from page.ini lives here.
//
// Errors: FormatText and HexDump cannot fail and return 0; WriteLog and
// the ShowAndLog family return 0, or 1 when the log could not be
// written (the console has the text all the same); NextField and
// StripQuotes return a field or null.
#pragma once

#include <cstdarg>
#include <cstddef>

// Size of the buffers used for ordinary messages.  Longer results are
// cut (FormatText never writes past its capacity).
constexpr size_t kMessageLineCapacity = 1024;

// Largest text a %t conversion produces (59 characters and the NUL).
constexpr size_t kTimestampCapacity = 60;

// Expands format into dest, which holds capacity bytes, and terminates it
// with a NUL.  Conversions: %% %d %D %ld %u %U %o %O %x %X %c %s %t with an
// optional 0 flag and a decimal width; anything else after '%' ends the
// conversion silently and takes no argument; a '%' at the end of the
// format ends the output.  Arguments: %d %D and %c take an int, %u %U %o
// %O %x %X an unsigned (32 bits), %ld a long, %s a const char * (null
// prints "(null)"); %% and %t take none.  Output beyond capacity - 1
// characters is dropped (capacity 0 writes nothing).  Returns 0 always.
int FormatText(char *dest, size_t capacity, const char *format, ...);
int FormatTextV(char *dest, size_t capacity, const char *format, va_list args);

// Appends text unchanged to the log file ("log.txt", or the name set by
// SetLogFileName).  Opens, appends and closes the file on every call.
// Returns 0 on success, 1 when text is null or the file cannot be opened
// or written.
int WriteLog(const char *text);

// Sets the log file name (LogFileName of page.ini).  Null or empty
// restores "log.txt".  A name longer than kLogFileNameCapacity - 1 is cut.
constexpr size_t kLogFileNameCapacity = 256;
void SetLogFileName(const char *name);

// Copies the current log file name into dest (capacity bytes).
void GetLogFileName(char *dest, size_t capacity);

// FormatText into a kMessageLineCapacity buffer, write it to standard
// output (flushed), then WriteLog it.  Returns WriteLog's result.
int ShowAndLog(const char *format, ...);

// Writes a finished text to standard output (flushed) and WriteLogs it;
// the text is never read as a format.  Returns WriteLog's result.
int ShowAndLogText(const char *text);

// As ShowAndLog, without the console: the log only.
int LogOnly(const char *format, ...);

// Writes 79-character dump lines (offset, hex bytes, characters; no line
// ends between them) of length bytes at data into dest, never using more
// than capacity bytes including the NUL: a line is written only while the
// characters written so far plus 80 stay below capacity.  Returns 0.
int HexDump(char *dest, size_t capacity, const void *data, size_t length);

// Splits a modifiable text into blank- or comma-separated fields that may
// be quoted.  Pass the text to start, then null to go on.  Returns the
// next field, or null when there is none.  Writes a NUL after each field.
char *NextField(char *text);

// Returns field without its surrounding double quotes (the first and the
// last character removed) when it begins with '"' and is longer than one
// character; otherwise field itself.  Null gives null.
char *StripQuotes(char *field);
