// The two line-by-line terminals: manual TAP (an operator's dialogue
// selected with "M") and the script terminal (LOGIN:, PAGER:, MESSAGE:).
// Lines end with CR; an LF is ignored, so CR LF works too.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "tools/modemsim/terminal.h"

namespace {

// Gathers one byte of a line.  Returns true when c ended the line (the
// line is then in t.buffer, terminated, t.length its length).
bool LineByte(Terminal &t, char c) {
  // LF is dropped, so CR LF and a bare CR both end a line, while a bare LF never ends one.
  if (c == '\n') return false;
  if (c == '\r') {
    t.buffer[t.length] = '\0';
    return true;
  }
  // One byte is kept for the terminator, so a buffer of N holds N-1 characters; later bytes are
  // dropped and overflow is set, and the line still ends at the next CR.
  if (t.length + 1 < sizeof t.buffer) {
    t.buffer[t.length++] = c;
  } else {
    t.overflow = true;
  }
  return false;
}

// Runs after each complete line, so the next one starts empty with overflow cleared.
void NewLine(Terminal &t) {
  t.length = 0;
  t.overflow = false;
}

// The line without leading and trailing blanks equals word, ignoring case.
bool LineIs(const Terminal &t, const char *word) {
  const char *p = t.buffer;
  while (*p == ' ' || *p == '\t') ++p;
  size_t n = std::strlen(word);
  for (size_t i = 0; i < n; ++i) {
    // word must be given in upper case, since only the line's bytes are upper-cased: "m" matches
    // "M". A shorter line stops at its terminator, which matches no letter of word.
    if (std::toupper(static_cast<unsigned char>(p[i])) != word[i]) return false;
  }
  p += n;
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '\0';
}

void KeepId(Terminal &t, SimSink &sink) {
  // A nonzero CopyField result counts as a cut; the shortened id is still kept.
  if (CopyField(t.id, sizeof t.id, t.buffer) != 0) sink.Note("pager ID too long: cut");
}

// ---- manual TAP ----------------------------------------------------------

enum ManualState { kWaitMode = 0, kWaitId, kWaitMessage };

const char kGreeting[] = "\r\nPAGING TERMINAL - TYPE M FOR MANUAL ENTRY\r";
const char kIdPrompt[] = "\r\nENTER PAGER ID AND PRESS RETURN: ";
const char kMessagePrompt[] = "\r\nENTER MESSAGE AND PRESS RETURN: ";
const char kAccepted[] = "\r\nMESSAGE ACCEPTED\r\n";

void ManualSend(SimSink &sink, const char *text) {
  sink.Send("tapm", text, std::strlen(text));
}

// The dialogue is M, then pager ID, then message, and after each message it goes back to the ID
// prompt without asking for M again.
void ManualLine(Terminal &t, SimSink &sink) {
  const PhoneEntry &e = *t.entry;
  if (t.overflow) sink.Note("line longer than the terminal takes: cut");
  switch (t.state) {
    case kWaitMode:
      if (!LineIs(t, "M")) {
        sink.Note("not M: greeting again");
        if (e.behaviour != SimBehaviour::kNoGreeting) ManualSend(sink, kGreeting);
        return;
      }
      // count counts M lines: from 0, with promptAfter 3, the first two M lines are ignored and
      // the third gets the ID prompt.
      ++t.count;
      if (e.behaviour == SimBehaviour::kNoPrompt) {
        sink.Note("M ignored (behaviour=noprompt)");
      } else if (t.count < e.promptAfter) {
        sink.Note("M ignored (mafter)");
      } else {
        ManualSend(sink, kIdPrompt);
        t.state = kWaitId;
      }
      return;
    case kWaitId:
      // An empty line or a repeated M asks for the ID again instead of being taken as an ID.
      if (t.length == 0 || LineIs(t, "M")) {
        ManualSend(sink, kIdPrompt);
        return;
      }
      KeepId(t, sink);
      t.state = kWaitMessage;
      if (e.behaviour == SimBehaviour::kNoMessagePrompt) {
        sink.Note("no message prompt (behaviour=nomsgprompt)");
      } else {
        ManualSend(sink, kMessagePrompt);
      }
      return;
    case kWaitMessage: {
      // Any line, even an empty one, is the message. The page refers to t.id and t.buffer as they
      // stand, and sink.Page runs before the caller's NewLine resets the line.
      SimPage page{"tapm", t.number, t.id, t.buffer, t.length};
      ++t.pages;
      ManualSend(sink, kAccepted);
      sink.Page(page);
      ManualSend(sink, kIdPrompt);
      t.state = kWaitId;
      return;
    }
    default:
      return;
  }
}

// ---- script terminal -----------------------------------------------------

enum ScriptState { kWaitLogin = 0, kWaitPager, kWaitText, kScriptSilent };

constexpr int kLoginTries = 3;

void ScriptSend(SimSink &sink, const char *text) {
  sink.Send("script", text, std::strlen(text));
}

void ScriptLine(Terminal &t, SimSink &sink) {
  const PhoneEntry &e = *t.entry;
  if (t.overflow) sink.Note("line longer than the terminal takes: cut");
  switch (t.state) {
    case kWaitLogin:
      // The line must equal the secret exactly, case and blanks included; with checkSecret off,
      // any line logs in. count counts refused tries, and the third one hangs up.
      if (e.checkSecret && std::strcmp(t.buffer, e.secret) != 0) {
        ++t.count;
        if (t.count >= kLoginTries) {
          sink.Note("login refused three times: hang-up");
          ScriptSend(sink, "\r\nGOODBYE\r\n");
          t.hungUp = true;
          return;
        }
        sink.Note("login refused");
        ScriptSend(sink, "\r\nLOGIN INCORRECT\r\nLOGIN: ");
        return;
      }
      sink.Note(e.checkSecret ? "login accepted" : "login accepted (not checked)");
      ScriptSend(sink, "\r\nPAGER: ");
      t.state = kWaitPager;
      return;
    case kWaitPager:
      // BYE is tested before the empty-line case, and blanks around it are allowed.
      if (LineIs(t, "BYE")) {
        ScriptSend(sink, "\r\nGOODBYE\r\n");
        sink.Note("BYE: the terminal ends the call");
        t.hungUp = true;
        return;
      }
      if (t.length == 0) {
        ScriptSend(sink, "\r\nPAGER: ");
        return;
      }
      KeepId(t, sink);
      ScriptSend(sink, "\r\nMESSAGE: ");
      t.state = kWaitText;
      return;
    case kWaitText: {
      SimPage page{"script", t.number, t.id, t.buffer, t.length};
      ++t.pages;
      // Under reject the page still counts in pages but goes to Refused instead of Page.
      if (e.behaviour == SimBehaviour::kReject) {
        ScriptSend(sink, "\r\nREJECTED\r\n");
        sink.Refused(page, "REJECTED (behaviour=reject)");
      } else {
        ScriptSend(sink, "\r\nACCEPTED\r\n");
        sink.Page(page);
      }
      // This PAGER prompt has no leading CR LF, since the reply just sent ends with one.
      ScriptSend(sink, "PAGER: ");
      t.state = kWaitPager;
      return;
    }
    default:
      return;
  }
}

}  // namespace

void TapManualConnect(Terminal &t, SimSink &sink) {
  // Only the state is set; count, pages and the line buffer stay as they are.
  t.state = kWaitMode;
  if (t.entry->behaviour != SimBehaviour::kNoGreeting) ManualSend(sink, kGreeting);
}

void TapManualInput(Terminal &t, const char *bytes, size_t length, SimSink &sink) {
  // hungUp stops the loop mid-buffer, so bytes after the line that hung up are never read.
  for (size_t i = 0; i < length && !t.hungUp; ++i) {
    if (!LineByte(t, bytes[i])) continue;
    ManualLine(t, sink);
    NewLine(t);
  }
}

void ScriptConnect(Terminal &t, SimSink &sink) {
  // A silent terminal sends no prompt, and ScriptInput ignores all input from then on.
  if (t.entry->behaviour == SimBehaviour::kSilent) {
    t.state = kScriptSilent;
    sink.Note("no LOGIN: prompt (behaviour=silent)");
    return;
  }
  t.state = kWaitLogin;
  ScriptSend(sink, "\r\nLOGIN: ");
}

void ScriptInput(Terminal &t, const char *bytes, size_t length, SimSink &sink) {
  if (t.state == kScriptSilent) return;
  for (size_t i = 0; i < length && !t.hungUp; ++i) {
    if (!LineByte(t, bytes[i])) continue;
    ScriptLine(t, sink);
    NewLine(t);
  }
}
