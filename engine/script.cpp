#include "engine/script.h"

#include <cstring>

#include "common/format.h"
#include "common/text.h"
#include "common/textfile.h"
#include "engine/dispatch.h"
#include "engine/modem.h"
#include "engine/serial.h"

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

// Copies message into dest with every control character (below 0x20,
// and DEL) written as a blank; every other byte, national letters
// included, unchanged.  A CR or LF inside a message would end the
// terminal's message line, and the rest of the message would be read as
// the next answer of the dialogue (another pager ID, a log-off).
void PlainMessage(char *dest, size_t capacity, const char *message) {
  size_t stored = 0;
  for (const char *p = message; *p != '\0' && stored + 1 < capacity; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    dest[stored++] = c < 0x20 || c == 0x7F ? ' ' : *p;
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

void SendScriptText(ServerState &s, SerialPort *port, const char *text) {
  for (const char *p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '\\':
        if (p[1] == '\0') return;
        ++p;
        if (*p == 'n') {
          PortWriteChar(port, '\r');
          PortWriteChar(port, '\n');
        } else if (*p == 'r') {
          PortWriteChar(port, '\r');
        }
        break;
      case '^':
        // A caret ending the text sends the NUL it stands before.
        PortWriteChar(port, static_cast<char>(static_cast<unsigned char>(p[1]) & 0x1F));
        if (p[1] == '\0') return;
        ++p;
        break;
      case '%':
        if (p[1] == '\0') return;
        ++p;
        switch (*p) {
          case 'd':
            Pause(s, kScriptPauseMs);
            break;
          case 'i':
            PortWrite(port, s.currentPageId);
            SetFlag(s, kFlagScriptSentId);
            Status(s, "Sending ID");
            break;
          case 'm':
            PlainMessage(s.mappedMessage, sizeof s.mappedMessage, s.currentMessage);
            PortWrite(port, s.mappedMessage);
            SetFlag(s, kFlagScriptSentMessage);
            Status(s, "Sending Message");
            break;
          case 'p':
            PortWrite(port, CurrentSystem(s).systemPhoneNumber);
            Status(s, "Calling System - Please Wait");
            break;
          default:
            break;
        }
        break;
      default:
        PortWriteChar(port, *p);
        break;
    }
  }
}

int DoScr(ServerState &s) {
  DebugPrint(s, "\nDoScr\n");
  ClearFlag(s, kFlagScriptSentMessage | kFlagScriptSentId);
  // No usable script (LoadScript said why): a set-up error, not a
  // delivery, so the page stays queued and the pass fails.
  if (s.scriptCount <= 0) return 1;

  SerialPort *port = CallSetUp(s);
  if (port == nullptr) return 1;

  int result = 0;
  if (TakeNextPage(s, s.currentPageId, sizeof s.currentPageId, s.currentName, sizeof s.currentName,
                   s.currentMessage, sizeof s.currentMessage) != 0) {
    result = 1;
  } else {
    for (int i = 0; i < s.scriptCount && i < kScriptPairs; ++i) {
      const ScriptLine &line = s.script[i];
      DebugPrint(s, "\nSending: %s\n", line.send);
      SendScriptText(s, port, line.send);
      if (line.expect[0] == '\0') continue;
      DebugPrint(s, "\nWainting for: %s\n", line.expect);
      if (PortWaitFor(port, line.expect, kScriptWaitSeconds) != 0) {
        if (Aborted(s)) {
          PortClose(port);
          return 0;
        }
        result = 1;
        break;
      }
    }
  }

  PortClose(port);
  DebugPrint(s, "\nDone\n");
  if (FlagSet(s, kFlagScriptSentMessage) && FlagSet(s, kFlagScriptSentId)) {
    char shown[sizeof s.currentName];
    CopyPrintable(shown, sizeof shown, s.currentName);
    ShowAndLog("%t Paged: %s\n", shown);
  } else {
    // Nobody was paged: a failure, whatever the expect texts said.
    ShowAndLog("%t Error Sending page.\n");
    result = 1;
  }
  Status(s, "Sent Message");
  Pause(s, kAfterCallPauseMs);
  return result;
}
