#include "engine/script.h"

#include <cstring>

#include "common/format.h"
#include "common/text.h"
#include "common/textfile.h"

namespace {

// Reads at most 69 characters of the next line into line and cuts its
// line feed, unless the line feed is all it holds.  Returns true when
// the end of the file was met during this read.
bool ReadScriptLine(TextReader &reader, char (&line)[kScriptTextCapacity]) {
  static_assert(kScriptReadChars + 1 == kScriptTextCapacity);
  size_t got = reader.ReadLine(line, kScriptReadChars + 1);
  if (got > 1 && line[got - 1] == '\n') line[got - 1] = '\0';
  return reader.AtEnd();
}

// Copies an expect line with its load-time escapes: backslash r gives
// CR; a backslash with anything else, or ending the line, gives nothing.
void CopyExpectText(char (&dest)[kScriptTextCapacity], const char *line) {
  size_t stored = 0;
  for (const char *p = line; *p != '\0'; ++p) {
    if (*p == '\\') {
      if (p[1] == '\0') break;
      ++p;
      if (*p == 'r') dest[stored++] = '\r';
      continue;
    }
    dest[stored++] = *p;
  }
  dest[stored] = '\0';
}

}  // namespace

int LoadScript(ServerState &s, const char *fileName) {
  s.scriptCount = 0;
  TextReader reader;
  if (reader.Open(fileName) != 0) {
    ShowAndLog("%t Error opening up script file(%s)\n", fileName != nullptr ? fileName : "");
    return kScriptCannotOpen;
  }

  int pair = 0;
  for (;; ++pair) {
    if (pair == kScriptPairs) {
      // Only an empty remainder (the line feed that ends line 200, or
      // nothing) fits a full table.
      char rest[kScriptTextCapacity];
      if (reader.ReadLine(rest, sizeof rest) == 0) break;
      s.scriptCount = 0;
      ShowAndLog("%t Error: Script file(%s) has more than 100 pairs\n", fileName);
      return kScriptTooLong;
    }
    ScriptLine &line = s.script[pair];
    line.send[0] = '\0';
    line.expect[0] = '\0';
    bool atEnd = ReadScriptLine(reader, line.send);
    DebugPrint(s, "OUT: %s\n", line.send);
    if (atEnd) break;

    char expect[kScriptTextCapacity];
    atEnd = ReadScriptLine(reader, expect);
    CopyExpectText(line.expect, expect);
    DebugPrint(s, "IN: %s\n", line.expect);
    if (atEnd) break;
  }
  s.scriptCount = pair == kScriptPairs ? kScriptPairs : pair + 1;
  return kScriptLoaded;
}
