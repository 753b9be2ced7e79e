// The UCP message centre: operation 30 frames in, acknowledgement frames
// out.  A frame is STX <text> <checksum> ETX, where text runs from the
// transaction reference through the '/' after the last field and the
// checksum is the low 8 bits of the text's byte sum as two upper-case hex
// digits.  Operation 30's text:
//   TRN/LEN/O/30/AdC/OAdC/AC/NRq/NAd/NPID/DD/DDT/VP/AMsg/
// LEN counts every character from TRN through the checksum.  Answers:
//   TRN/LEN/R/30/A//<AdC>:<DDMMYYhhmmss>/<checksum>      accepted
//   TRN/LEN/R/30/N/<error code>/<text>/<checksum>         refused
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tools/modemsim/terminal.h"

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr int kOperation30Fields = 14;  // TRN .. AMsg

// Kept in t.state; kOutside is 0, so the reset in TerminalConnect already means "outside a frame".
enum UcpState { kOutside = 0, kInFrame };

// Sends STX text checksum ETX, with LEN filled into text[3..7].
void SendFrame(SimSink &sink, char *text) {
  size_t length = std::strlen(text);
  char lengthField[8];
  // LEN counts the text plus the two checksum characters, as five digits: a 37-character text gets
  // 00039. The text must already hold a five-character placeholder at offsets 3..7, as the
  // replies' "00000" does.
  std::snprintf(lengthField, sizeof lengthField, "%05zu", (length + 2) % 100000);
  std::memcpy(text + 3, lengthField, 5);
  // The frame takes length + 4 bytes (STX, text, checksum, ETX); the replies are formatted into
  // 256 bytes, which keeps the frame within this buffer.
  char frame[512];
  frame[0] = kStx;
  std::memcpy(frame + 1, text, length);
  UcpChecksumChars(text, length, frame + 1 + length);
  frame[length + 3] = kEtx;
  sink.Send("ucp", frame, length + 4);
}

void SendNack(SimSink &sink, const char *trn, const char *code, const char *text) {
  char reply[256];
  // %.2s keeps only the two-character TRN; the 00000 is the placeholder that SendFrame overwrites
  // with LEN.
  std::snprintf(reply, sizeof reply, "%.2s/00000/R/30/N/%s/%s/", trn, code, text);
  SendFrame(sink, reply);
}

void SendAck(Terminal &t, SimSink &sink, const char *trn, const char *adc) {
  struct tm local {};
  // The stamp is the connection time, not the arrival time of the frame, so every acknowledgement
  // in one call carries the same stamp.
  localtime_r(&t.connectTime, &local);
  char reply[256];
  // The stamp is DDMMYYhhmmss in local time; the AdC is cut at 40 characters.
  std::snprintf(reply, sizeof reply, "%.2s/00000/R/30/A//%.40s:%02d%02d%02d%02d%02d%02d/", trn, adc,
                local.tm_mday, local.tm_mon + 1, local.tm_year % 100, local.tm_hour, local.tm_min,
                local.tm_sec);
  SendFrame(sink, reply);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what the protocol sends
}

bool AllDigits(const char *text, size_t length) {
  // An empty field is not a number, so an empty TRN or AdC fails.
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Answers the frame in t.buffer (the bytes between STX and ETX).
void AnswerFrame(Terminal &t, SimSink &sink) {
  char *content = t.buffer;
  size_t length = t.length;
  char trn[3] = "00";
  // The reply echoes the frame's TRN when its first two bytes are digits; otherwise every answer,
  // refusals included, uses 00.
  if (length >= 2 && AllDigits(content, 2)) {
    trn[0] = content[0];
    trn[1] = content[1];
  }
  // Half the buffer is enough, since each decoded character comes from two hex digits.
  static char message[kTerminalBuffer / 2];
  SimPage page{"ucp", t.number, "", "", 0};
  char reason[160];
  if (length < 3) {
    SendNack(sink, trn, "02", "Syntax error");
    sink.Refused(page, "frame too short; negative acknowledgement 02");
    return;
  }
  // The last two bytes before ETX are the checksum, and it covers only the text before them.
  size_t textLength = length - 2;
  char expected[2];
  UcpChecksumChars(content, textLength, expected);
  if (std::memcmp(content + textLength, expected, 2) != 0) {
    std::snprintf(reason, sizeof reason,
                  "checksum %.2s, expected %.2s; negative acknowledgement 01", content + textLength,
                  expected);
    SendNack(sink, trn, "01", "Checksum error");
    sink.Refused(page, reason);
    return;
  }
  // Split the text at '/': fields[i] starts at start[i] with len[i] bytes.
  const char *start[kOperation30Fields + 1];
  size_t len[kOperation30Fields + 1];
  int fields = 0;
  // Text after the last '/' forms no field, so a text that does not end in '/' is refused; four
  // fields are needed to reach the O/30 check.
  bool endsWithSlash = textLength > 0 && content[textLength - 1] == '/';
  size_t from = 0;
  for (size_t i = 0; i < textLength; ++i) {
    if (content[i] != '/') continue;
    // Fields past the fourteenth are counted but not recorded, so the arrays stay in bounds and
    // the field-count check below still sees the true count.
    if (fields <= kOperation30Fields) {
      start[fields] = content + from;
      len[fields] = i - from;
    }
    ++fields;
    from = i + 1;
  }
  if (!endsWithSlash || fields < 4) {
    SendNack(sink, trn, "02", "Syntax error");
    sink.Refused(page, "text is not TRN/LEN/O/OT/.../; negative acknowledgement 02");
    return;
  }
  long lenField = -1;
  if (len[1] == 5 && AllDigits(start[1], 5)) {
    lenField = 0;
    for (int i = 0; i < 5; ++i) lenField = lenField * 10 + (start[1][i] - '0');
  }
  // LEN is compared with all the content between STX and ETX, checksum included; a LEN that is not
  // five digits leaves -1 and never matches.
  if (lenField != static_cast<long>(length)) {
    std::snprintf(reason, sizeof reason,
                  "LEN field %.*s, but the frame holds %zu characters; negative acknowledgement 02",
                  static_cast<int>(len[1] < 10 ? len[1] : 10), start[1], length);
    SendNack(sink, trn, "02", "Syntax error");
    sink.Refused(page, reason);
    return;
  }
  if (!(len[2] == 1 && start[2][0] == 'O' && len[3] == 2 && std::memcmp(start[3], "30", 2) == 0)) {
    SendNack(sink, trn, "03", "Operation not supported");
    sink.Refused(page, "not an operation 30; negative acknowledgement 03");
    return;
  }
  if (fields != kOperation30Fields) {
    std::snprintf(reason, sizeof reason,
                  "operation 30 has 14 fields, this one %d; negative acknowledgement 02", fields);
    SendNack(sink, trn, "02", "Syntax error");
    sink.Refused(page, reason);
    return;
  }
  char adc[kSimIdCapacity];
  // An AdC too long for adc is cut here only for the page record; the digit and length check below
  // still refuses it.
  size_t adcLength = len[4] < sizeof adc ? len[4] : sizeof adc - 1;
  std::memcpy(adc, start[4], adcLength);
  adc[adcLength] = '\0';
  page.id = adc;
  const char *amsg = start[13];
  size_t amsgLength = len[13];
  size_t messageLength = 0;
  // AMsg must be upper-case hex digits in pairs; an odd length skips decoding entirely. Example:
  // 48656C6C6F decodes to "Hello".
  bool hex = amsgLength % 2 == 0;
  for (size_t i = 0; hex && i < amsgLength; i += 2) {
    int high = HexValue(amsg[i]);
    int low = HexValue(amsg[i + 1]);
    if (high < 0 || low < 0) {
      hex = false;
    } else {
      message[messageLength++] = static_cast<char>(high * 16 + low);
    }
  }
  page.message = message;
  // The AdC and message are filled in before the checks below, so a refusal still reports what
  // arrived; an AMsg that does not decode is reported as empty.
  page.messageLength = hex ? messageLength : 0;
  if (!AllDigits(start[4], len[4]) || len[4] >= sizeof adc) {
    SendNack(sink, trn, "06", "AdC invalid");
    sink.Refused(page, "AdC is not a number; negative acknowledgement 06");
    return;
  }
  if (!hex) {
    SendNack(sink, trn, "02", "Syntax error");
    sink.Refused(page, "AMsg is not upper-case hex digits in pairs; negative acknowledgement 02");
    return;
  }
  // Counts frames that passed every check, whether the configured behaviour then accepts, refuses
  // or ignores them.
  ++t.pages;
  switch (t.entry->behaviour) {
    case SimBehaviour::kNak:
      SendNack(sink, trn, "06", "AdC invalid");
      sink.Refused(page, "negative acknowledgement 06 (behaviour=nak)");
      return;
    case SimBehaviour::kSilent:
      sink.Refused(page, "no answer to the frame (behaviour=silent)");
      return;
    default:
      break;
  }
  SendAck(t, sink, trn, adc);
  sink.Page(page);
}

}  // namespace

void UcpConnect(Terminal &t, SimSink &) {
  // Nothing is sent on connect; the centre waits for the computer's first frame.
  t.state = kOutside;
}

void UcpInput(Terminal &t, const char *bytes, size_t length, SimSink &sink) {
  for (size_t i = 0; i < length; ++i) {
    char c = bytes[i];
    if (c == kStx) {  // a new frame starts (an unfinished one is dropped)
      if (t.state == kInFrame) sink.Note("frame without ETX dropped");
      t.state = kInFrame;
      t.length = 0;
      t.overflow = false;
      continue;
    }
    if (t.state != kInFrame) continue;  // bytes between frames mean nothing
    if (c == kEtx) {
      t.state = kOutside;
      // An overflowed frame is not parsed and is refused with TRN 00.
      if (t.overflow) {
        SendNack(sink, "00", "02", "Syntax error");
        SimPage page{"ucp", t.number, "", "", 0};
        sink.Refused(page, "frame longer than the centre takes; negative acknowledgement 02");
      } else {
        AnswerFrame(t, sink);
      }
      t.length = 0;
      continue;
    }
    // Bytes past the buffer are dropped, but the frame still runs to its ETX, so the next STX is
    // found in step.
    if (t.length < sizeof t.buffer) {
      t.buffer[t.length++] = c;
    } else {
      t.overflow = true;
    }
  }
}
