#include "snpp/snpp_session.h"

#include <cstring>
#include <ctime>

#include "common/check.h"
#include "common/clock.h"
#include "common/format.h"
#include "common/number.h"
#include "common/text.h"

namespace {

constexpr size_t kEventCapacity = 160;  // "%t PIPIT: Error queuing page for: " + an ID
constexpr size_t kEchoCapacity = kSnppLineCapacity + 32;

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

void Reply(const SnppSessionHooks &hooks, SnppReply reply) {
  const char *text = SnppReplyText(reply);
  if (hooks.reply != nullptr) hooks.reply(hooks.context, text, std::strlen(text));
}

// Empties what one page collects: IDs with their holds, message, DATA
// mode and error count.  The login and the line being read stay.
void ClearPage(SnppSession &s) {
  std::memset(s.ids, 0, sizeof s.ids);
  s.idCount = 0;
  s.modeFlags = 0;
  s.errorCount = 0;
  std::memset(s.message, 0, sizeof s.message);
  s.messageLength = 0;
  s.holdInForce = false;
  std::memset(&s.currentHold, 0, sizeof s.currentHold);
}

// Appends text to the message, keeping at most kSnppMessageCapacity - 1
// characters; the rest is dropped.
void AppendMessage(SnppSession &s, const char *text) {
  while (*text != '\0' && s.messageLength + 1 < kSnppMessageCapacity) {
    s.message[s.messageLength++] = *text++;
  }
  s.message[s.messageLength] = '\0';
}

bool LoginMissing(const SnppSession &s) {
  return s.settings != nullptr && SnppLoginRequired(*s.settings) && !s.loggedIn;
}

// A pager ID may not carry control characters: they would reach the log
// and the console as they are.
bool UsablePagerId(const char *id) {
  if (std::strlen(id) >= kSnppPagerIdCapacity) return false;
  for (const char *p = id; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// ---- Commands ---------------------------------------------------------------

SnppReply Page(SnppSession &s, char *rest) {
  if (LoginMissing(s)) {
    ++s.errorCount;
    return SnppReply::LoginRequired;
  }
  // The IDs of the line are checked all together and then taken all
  // together, so a refused line leaves the session as it was.
  const char *found[kSnppMaxPagerIds];
  int count = 0;
  bool usable = true;
  char *cursor = rest;
  for (char *token = SnppNextToken(&cursor); token != nullptr; token = SnppNextToken(&cursor)) {
    if (token[0] == '\0') continue;  // a token of no characters names no ID
    if (!UsablePagerId(token) || s.idCount + count >= kSnppMaxPagerIds) {
      usable = false;
      break;
    }
    found[count++] = token;
  }
  if (!usable || count == 0) {
    ++s.errorCount;
    return SnppReply::InvalidPagerId;
  }
  VIREO_CHECK(s.idCount + count <= kSnppMaxPagerIds, "more pager IDs than slots");
  for (int i = 0; i < count; ++i) {
    SnppPagerSlot &slot = s.ids[s.idCount++];
    CopyField(slot.id, sizeof slot.id, found[i]);
    slot.held = s.holdInForce;
    slot.hold = s.currentHold;
  }
  return SnppReply::PagerIdAccepted;
}

SnppReply Mess(SnppSession &s, const char *rest) {
  if (s.messageLength > 0) {
    ++s.errorCount;
    return SnppReply::MessageAlreadyEntered;
  }
  AppendMessage(s, rest);
  return SnppReply::MessageOk;
}

SnppReply Hold(SnppSession &s, const char *rest) {
  SnppHoldTime hold;
  if (SnppParseHold(rest, &hold) != 0) {
    ++s.errorCount;
    return SnppReply::HoldInvalid;
  }
  s.holdInForce = true;
  s.currentHold = hold;
  // Clients send HOLD after PAGE: the IDs read so far without a hold of
  // their own take this one.
  for (int i = 0; i < s.idCount; ++i) {
    if (!s.ids[i].held) {
      s.ids[i].held = true;
      s.ids[i].hold = hold;
    }
  }
  return SnppReply::DelayedOk;
}

SnppReply Logi(SnppSession &s, char *rest) {
  if (s.settings == nullptr || !SnppLoginRequired(*s.settings)) return SnppReply::LoginAccepted;
  char *cursor = rest;
  const char *loginId = SnppNextWord(&cursor);
  const char *password = SnppNextWord(&cursor);
  if (SnppLoginMatches(*s.settings, loginId, password)) {
    s.loggedIn = true;
    return SnppReply::LoginAccepted;
  }
  s.loggedIn = false;
  ++s.errorCount;
  return SnppReply::LoginFailed;
}

// LEVE and ALER: a number within [low, high] is acknowledged and
// otherwise ignored.
bool NumberArgumentWithin(char *rest, long low, long high) {
  char *cursor = rest;
  const char *word = SnppNextWord(&cursor);
  long value = 0;
  return word != nullptr && ParseDecimal(word, low, high, &value) == 0 &&
         SnppNextWord(&cursor) == nullptr;
}

void QueueEvent(const SnppSessionHooks &hooks, const char *format, const char *id) {
  if (hooks.event == nullptr) return;
  char shown[kSnppPagerIdCapacity];
  CopyPrintable(shown, sizeof shown, id);
  char text[kEventCapacity];
  FormatText(text, sizeof text, format, shown);
  hooks.event(hooks.context, text);
}

SnppReply Send(SnppSession &s, const SnppSessionHooks &hooks) {
  if (LoginMissing(s)) {
    ++s.errorCount;
    return SnppReply::LoginRequired;
  }
  if (s.idCount == 0 || s.ids[0].id[0] == '\0' || s.messageLength == 0) {
    ++s.errorCount;
    return SnppReply::Incomplete;
  }
  PageRequest &request = s.request;
  std::memset(&request, 0, sizeof request);
  request.version = 1;
  request.command = kCommandPage;
  // paged gets the message with every CR made a blank.
  for (size_t i = 0; i < s.messageLength; ++i) {
    request.message[i] = s.message[i] == '\r' ? ' ' : s.message[i];
  }
  request.message[s.messageLength] = '\0';

  int kept = 0;  // IDs not queued stay, in their order, for another SEND
  for (int i = 0; i < s.idCount; ++i) {
    const SnppPagerSlot &slot = s.ids[i];
    request.timing = slot.held ? kTimingAtTime : kTimingNow;
    request.minute = slot.held ? slot.hold.minute : 0;
    request.hour = slot.held ? slot.hold.hour : 0;
    request.day = slot.held ? slot.hold.day : 0;
    request.month = slot.held ? slot.hold.month : 0;
    request.year = slot.held ? slot.hold.year : 0;
    CopyField(request.name, sizeof request.name, slot.id);
    const size_t length = EncodePageRequest(request, s.record, sizeof s.record);
    VIREO_CHECK(length == kRequestHeadSize + s.messageLength + 1,
                "the request record does not hold the whole message");
    const bool queued = hooks.queuePage != nullptr &&
                        hooks.queuePage(hooks.context, slot.id, s.record, length) == 0;
    if (queued) {
      QueueEvent(hooks, "%t PIPIT: Queued page for: %s\n", slot.id);
    } else {
      QueueEvent(hooks, "%t PIPIT: Error queuing page for: %s\n", slot.id);
      if (kept != i) s.ids[kept] = slot;
      ++kept;
    }
  }
  if (kept == 0) {
    ClearPage(s);
    return SnppReply::MessageSent;
  }
  // The queued IDs are dropped, so a further SEND does not page them a
  // second time.
  for (int i = kept; i < s.idCount; ++i) std::memset(&s.ids[i], 0, sizeof s.ids[i]);
  s.idCount = kept;
  ++s.errorCount;
  return SnppReply::MessageFailed;
}

// Handles one complete command line.  Returns false when the line gives
// no reply (a blank line), else true with *reply set.
bool HandleCommand(SnppSession &s, char *line, const SnppSessionHooks &hooks, SnppReply *reply) {
  char *cursor = line;
  const char *word = SnppNextToken(&cursor);
  if (word == nullptr || word[0] == '\0') return false;
  char *rest = cursor;  // after the one separator that ended the word
  switch (SnppFindCommand(word)) {
    case SnppCommand::Page:
      *reply = Page(s, rest);
      break;
    case SnppCommand::Mess:
      *reply = Mess(s, rest);
      break;
    case SnppCommand::Rese:
      ClearPage(s);
      *reply = SnppReply::ResetOk;
      break;
    case SnppCommand::Send:
      *reply = Send(s, hooks);
      break;
    case SnppCommand::Quit:
      *reply = SnppReply::Goodbye;
      break;
    case SnppCommand::Help:
      *reply = SnppReply::Help;
      break;
    case SnppCommand::Data:
      s.modeFlags |= kSnppModeData;
      *reply = SnppReply::DataBegin;
      break;
    case SnppCommand::Logi:
      *reply = Logi(s, rest);
      break;
    case SnppCommand::Leve:
      *reply = NumberArgumentWithin(rest, 0, 11) ? SnppReply::LevelOk : SnppReply::LevelInvalid;
      break;
    case SnppCommand::Aler:
      *reply = NumberArgumentWithin(rest, 0, 1) ? SnppReply::AlertOk : SnppReply::AlertInvalid;
      break;
    case SnppCommand::Cove:
      *reply = SnppReply::AlternateArea;
      break;
    case SnppCommand::Hold:
      *reply = Hold(s, rest);
      break;
    case SnppCommand::Subj:
      *reply = SnppReply::SubjectOk;
      break;
    case SnppCommand::Call:
    case SnppCommand::TwoWay:
    case SnppCommand::Expt:
    case SnppCommand::NoQueue:
    case SnppCommand::Ackr:
    case SnppCommand::Rtyp:
    case SnppCommand::Mcre:
    case SnppCommand::Msta:
    case SnppCommand::Ktag:
      *reply = SnppReply::NotImplemented;
      break;
    case SnppCommand::Unknown:
      ++s.errorCount;
      *reply = SnppReply::NotImplemented;
      break;
  }
  return true;
}

// The first piece of a command line too long for the line buffer.  MESS
// takes its text in pieces; every other line is refused at its end.
void StartPiecedLine(SnppSession &s, char *piece) {
  char *cursor = piece;
  const char *word = SnppNextToken(&cursor);
  s.pieceCommand = SnppFindCommand(word);
  s.phase = SnppLinePhase::Refusing;
  switch (s.pieceCommand) {
    case SnppCommand::Mess:
      if (s.messageLength > 0) {
        s.refusal = SnppReply::MessageAlreadyEntered;
      } else {
        AppendMessage(s, cursor);
        s.phase = SnppLinePhase::MessageGoesOn;
      }
      break;
    case SnppCommand::Page:
      s.refusal = SnppReply::InvalidPagerId;
      break;
    case SnppCommand::Rese:
    case SnppCommand::Send:
    case SnppCommand::Quit:
    case SnppCommand::Help:
    case SnppCommand::Data:
    case SnppCommand::Logi:
    case SnppCommand::Leve:
    case SnppCommand::Aler:
    case SnppCommand::Cove:
    case SnppCommand::Hold:
    case SnppCommand::Call:
    case SnppCommand::Subj:
    case SnppCommand::TwoWay:
    case SnppCommand::Expt:
    case SnppCommand::NoQueue:
    case SnppCommand::Ackr:
    case SnppCommand::Rtyp:
    case SnppCommand::Mcre:
    case SnppCommand::Msta:
    case SnppCommand::Ktag:
    case SnppCommand::Unknown:
      s.refusal = SnppReply::NotImplemented;
      break;
  }
}

// A later piece of a long command line; at its end (complete) the reply.
bool ContinuePiecedLine(SnppSession &s, const char *piece, bool complete, SnppReply *reply) {
  if (s.phase == SnppLinePhase::MessageGoesOn) AppendMessage(s, piece);
  if (!complete) return false;
  const SnppLinePhase phase = s.phase;
  s.phase = SnppLinePhase::Normal;
  switch (phase) {
    case SnppLinePhase::Normal:
      return false;
    case SnppLinePhase::MessageGoesOn:
      *reply = SnppReply::MessageOk;
      return true;
    case SnppLinePhase::Refusing:
      ++s.errorCount;
      *reply = s.refusal;
      return true;
  }
  return false;
}

// A line, or a piece of one, in DATA input mode.  Returns true with
// *reply set when the line of a single "." ended the input.
bool HandleDataText(SnppSession &s, const char *text, bool lineStart, bool complete,
                    SnppReply *reply) {
  if (lineStart && complete && (std::strcmp(text, ".\r\n") == 0 || std::strcmp(text, ".\n") == 0)) {
    s.modeFlags &= static_cast<uint8_t>(~kSnppModeData);
    // The last line's end goes; the line ends inside the message stay.
    if (s.messageLength > 2 && IsLineEnd(s.message[s.messageLength - 1])) {
      s.message[--s.messageLength] = '\0';
      if (IsLineEnd(s.message[s.messageLength - 1])) s.message[--s.messageLength] = '\0';
    }
    *reply = SnppReply::DataAccepted;
    return true;
  }
  // A line that begins with a "." was sent with a second one before it.
  if (lineStart && text[0] == '.' && text[1] == '.') ++text;
  AppendMessage(s, text);
  return false;
}

// The debug echo of a received line or piece.  A LOGI line shows its
// command word and login ID only.
void DebugEcho(const SnppSession &s, const char *text, bool lineStart,
               const SnppSessionHooks &hooks) {
  if (hooks.debugLine == nullptr) return;
  char echo[kEchoCapacity];
  const bool data = (s.modeFlags & kSnppModeData) != 0;
  if (!data && lineStart) {
    char copy[kSnppLineCapacity + 1];
    CopyField(copy, sizeof copy, text);
    char *cursor = copy;
    const char *word = SnppNextToken(&cursor);
    if (SnppFindCommand(word) == SnppCommand::Logi) {
      const char *loginId = SnppNextWord(&cursor);
      FormatText(echo, sizeof echo, "in: %s %s *****\r\n\n", word,
                 loginId != nullptr ? loginId : "");
      hooks.debugLine(hooks.context, echo);
      return;
    }
  } else if (!data && s.phase == SnppLinePhase::Refusing && s.pieceCommand == SnppCommand::Logi) {
    hooks.debugLine(hooks.context, "in: *****\n");
    return;
  }
  FormatText(echo, sizeof echo, "in: %s\n", text);
  hooks.debugLine(hooks.context, echo);
}

// Handles what the line assembler handed over: a complete line (complete)
// or a piece of a long one.
SnppSessionState HandleText(SnppSession &s, bool complete, const SnppSessionHooks &hooks) {
  char *text = s.line.text;
  const bool lineStart = !s.line.continued;
  DebugEcho(s, text, lineStart, hooks);

  SnppReply reply = SnppReply::NotImplemented;
  bool hasReply = false;
  if ((s.modeFlags & kSnppModeData) != 0) {
    hasReply = HandleDataText(s, text, lineStart, complete, &reply);
  } else if (!lineStart) {
    hasReply = ContinuePiecedLine(s, text, complete, &reply);
  } else if (!complete) {
    StartPiecedLine(s, text);
  } else {
    hasReply = HandleCommand(s, text, hooks, &reply);
  }
  if (!complete) return SnppSessionState::Open;

  if (hasReply) Reply(hooks, reply);
  if (hasReply && reply == SnppReply::Goodbye) return SnppSessionState::Closed;
  if (s.errorCount >= kSnppErrorLimit) {
    Reply(hooks, SnppReply::TooManyErrors);
    return SnppSessionState::Closed;
  }
  return SnppSessionState::Open;
}

// Reads exactly count digits at *p as a number and moves *p past them.
bool ReadDigits(const char **p, int count, int *value) {
  int v = 0;
  for (int i = 0; i < count; ++i) {
    const char c = (*p)[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *p += count;
  *value = v;
  return true;
}

int CountDigits(const char *p) {
  int n = 0;
  while (p[n] >= '0' && p[n] <= '9') ++n;
  return n;
}

// Reads "+HHMM", "-HMM", "+HH", "-H" or "+HH:MM" at *p into signed
// minutes east of GMT.
bool ReadOffset(const char **p, long *minutesEast) {
  const char *q = *p;
  const int sign = *q == '-' ? -1 : 1;
  ++q;
  const int digits = CountDigits(q);
  int hours = 0;
  int minutes = 0;
  if (digits >= 1 && digits <= 2 && q[digits] == ':') {
    if (!ReadDigits(&q, digits, &hours)) return false;
    ++q;
    if (CountDigits(q) != 2 || !ReadDigits(&q, 2, &minutes)) return false;
  } else if (digits >= 1 && digits <= 2) {
    if (!ReadDigits(&q, digits, &hours)) return false;
  } else if (digits >= 3 && digits <= 4) {
    if (!ReadDigits(&q, digits - 2, &hours) || !ReadDigits(&q, 2, &minutes)) return false;
  } else {
    return false;
  }
  if (hours > 23 || minutes > 59) return false;
  *minutesEast = sign * (hours * 60L + minutes);
  *p = q;
  return true;
}

}  // namespace

int SnppParseHold(const char *argument, SnppHoldTime *out) {
  if (argument == nullptr || out == nullptr) return 1;
  const char *p = argument;
  while (IsBlank(*p)) ++p;
  const int digits = CountDigits(p);
  if (digits != 10 && digits != 12) return 1;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  ReadDigits(&p, 2, &year);
  ReadDigits(&p, 2, &month);
  ReadDigits(&p, 2, &day);
  ReadDigits(&p, 2, &hour);
  ReadDigits(&p, 2, &minute);
  if (digits == 12) ReadDigits(&p, 2, &second);
  while (IsBlank(*p)) ++p;
  bool hasOffset = false;
  long minutesEast = 0;
  if (*p == '+' || *p == '-') {
    if (!ReadOffset(&p, &minutesEast)) return 1;
    hasOffset = true;
  }
  while (IsBlank(*p) || IsLineEnd(*p)) ++p;
  if (*p != '\0') return 1;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return 1;

  struct tm fields {};
  fields.tm_year = (year < 70 ? 2000 + year : 1900 + year) - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // A day the month does not have (Feb 30) comes back changed.
  struct tm check = fields;
  const time_t asGmt = timegm(&check);
  if (check.tm_mday != day || check.tm_mon != month - 1) return 1;

  time_t instant;
  if (hasOffset) {
    instant = asGmt - minutesEast * 60;
  } else {
    struct tm local = fields;
    local.tm_isdst = -1;
    instant = mktime(&local);
    if (instant == static_cast<time_t>(-1)) return 1;
  }
  if (second > 0) instant += 60 - second;  // not before the time asked for
  const struct tm due = LocalTime(instant);
  out->minute = due.tm_min;
  out->hour = static_cast<uint8_t>(due.tm_hour);
  out->day = static_cast<uint8_t>(due.tm_mday);
  out->month = static_cast<uint8_t>(due.tm_mon + 1);
  out->year = static_cast<uint16_t>((due.tm_year + 1900) % 100);
  return 0;
}

void SnppSessionStart(SnppSession &s, const SnppSettings *settings, const SnppSessionHooks &hooks) {
  std::memset(&s, 0, sizeof s);
  s.settings = settings;
  s.phase = SnppLinePhase::Normal;
  s.refusal = SnppReply::NotImplemented;
  s.pieceCommand = SnppCommand::Unknown;
  Reply(hooks, SnppReply::Greeting);
}

SnppSessionState SnppSessionReceive(SnppSession &s, const char *data, size_t length,
                                    const SnppSessionHooks &hooks) {
  for (size_t i = 0; i < length; ++i) {
    const SnppLineEvent event = SnppLineAdd(s.line, data[i]);
    if (event == SnppLineEvent::None) continue;
    if (HandleText(s, event == SnppLineEvent::Line, hooks) == SnppSessionState::Closed) {
      return SnppSessionState::Closed;
    }
  }
  return SnppSessionState::Open;
}
