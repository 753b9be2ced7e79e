// common/text.h - bounded copies into fixed-width text fields and the
// letter-case-blind comparison that every directory lookup uses.
//
// Every record of the system holds fixed-width, NUL-terminated text
// fields.  CopyField is the one routine that writes text into such a
// field: it never writes past the capacity, always terminates, and says
// whether it had to cut.
//
// Threads: stateless; any thread may call these.  Writes no part of
// ServerState, only the caller's buffers.  Errors: the copies return 0
// when the whole text fitted and 1 when it was cut; nothing else fails.
#pragma once

#include <cstddef>

// Copies src into dest (capacity bytes, NUL included).  Returns 0 when
// the whole text fitted, 1 when it was cut to capacity - 1 characters.
// A null src gives an empty field.  capacity 0 writes nothing.
int CopyField(char *dest, size_t capacity, const char *src);

// As CopyField, for the first length bytes of src (stops early at a NUL).
int CopyFieldN(char *dest, size_t capacity, const char *src, size_t length);

// As CopyField, with every control character (below 0x20, and DEL)
// written as a blank.  Names and IDs that came from outside go through
// it before they are logged or listed, so no text from a request can
// start a log line of its own; what is queued and sent keeps the text as
// it came.
int CopyPrintable(char *dest, size_t capacity, const char *src);

// Appends src to the NUL-terminated text in dest without passing the
// capacity.  Returns 0 when all of it fitted, 1 when it was cut.
int AppendField(char *dest, size_t capacity, const char *src);

// 1 when a and b are equal ignoring ASCII letter case, else 0.  Null
// compares equal to nothing.
int EqualNoCase(const char *a, const char *b);

// Length of a NUL-terminated text, looking at most at capacity bytes.
size_t BoundedLength(const char *text, size_t capacity);
