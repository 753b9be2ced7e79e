// The automatic TAP terminal: wake-up, log-on, go-ahead, blocks with
// their checksum, and the answers a test asks for in the phone book.
#include <cstdio>
#include <cstring>

#include "tools/modemsim/terminal.h"

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kCr = 0x0D;
constexpr char kNak = 0x15;
constexpr char kEtb = 0x17;
constexpr char kEsc = 0x1B;
constexpr char kRs = 0x1E;

// Stored in Terminal::state; TapInput moves between these one byte at a time.
enum TapState {
  kWaitWake = 0,  // waiting for CRs; answers "ID=" at the configured one
  kWaitLogon,     // "ID=" sent; collecting ESC PG1 <password> CR
  kReady,         // logged on; waiting for STX (or EOT CR, the log-off)
  kInBlock,       // collecting the block up to ETX
  kInChecksum,    // collecting the three checksum characters and CR
  kLoggingOff,    // EOT seen; waiting for its CR
  kDone,          // the terminal ended the call
};

// Every byte the terminal sends is labelled "tap" in the sink.
void Send(SimSink &sink, const char *bytes, size_t length) {
  sink.Send("tap", bytes, length);
}

// Sets hungUp so TapInput drops the rest of the current input, and kDone ignores anything sent
// later.
void EndCall(Terminal &t, SimSink &sink, const char *why) {
  const char bye[] = {kEsc, kEot, kCr};
  Send(sink, bye, sizeof bye);
  sink.Note(why);
  t.hungUp = true;
  t.state = kDone;
}

// Called for each CR in kWaitLogon, with buffer holding the bytes before it (at most 80).
void Logon(Terminal &t, SimSink &sink) {
  const char *line = t.buffer;
  size_t length = t.length;
  if (length == 0) {  // another wake-up CR
    Send(sink, "ID=", 3);
    return;
  }
  // At least ESC P G 1 must be present; with length exactly 4 the log-on carries an empty
  // password.
  if (length < 4 || line[0] != kEsc || std::memcmp(line + 1, "PG1", 3) != 0) {
    sink.Note("log-on not understood (expected <ESC>PG1<password><CR>); ID= again");
    Send(sink, "ID=", 3);
    return;
  }
  const PhoneEntry &e = *t.entry;
  size_t passwordLength = length - 4;
  // With checkSecret, both the length and the bytes must match: secret SECRET against a sent SECRE
  // fails on length. Without it, any password is taken.
  if (e.checkSecret && (passwordLength != std::strlen(e.secret) ||
                        std::memcmp(line + 4, e.secret, passwordLength) != 0)) {
    EndCall(t, sink, "log-on refused: wrong password; <ESC><EOT> and hang-up");
    return;
  }
  sink.Note(e.checkSecret ? "log-on accepted (password right)"
                          : (passwordLength == 0 ? "log-on accepted (no password sent)"
                                                 : "log-on accepted (password not checked)"));
  const char ack[] = {kAck, kCr};
  const char goAhead[] = {kEsc, '[', 'p', kCr};
  // kNoLogonAck sends only the go-ahead and kNoGoAhead only the ACK; the state becomes kReady
  // either way.
  if (e.behaviour != SimBehaviour::kNoLogonAck) Send(sink, ack, sizeof ack);
  if (e.behaviour != SimBehaviour::kNoGoAhead) Send(sink, goAhead, sizeof goAhead);
  t.state = kReady;
}

// Answers one complete block: buffer holds STX .. ETX (or ETB), the
// checksum characters, and the CR has just arrived.
void AnswerBlock(Terminal &t, SimSink &sink) {
  const char *block = t.buffer;
  const char *end = static_cast<const char *>(std::memchr(block, kEtx, t.length));
  const char *etb = static_cast<const char *>(std::memchr(block, kEtb, t.length));
  // Whichever of ETX and ETB comes first ends the block; kInBlock leaves only on one of them, so
  // at least one is in the buffer.
  if (end == nullptr || (etb != nullptr && etb < end)) end = etb;
  // blockLength spans STX through the terminator, the bytes the checksum covers; the bytes after
  // it are the received checksum characters.
  size_t blockLength = static_cast<size_t>(end - block) + 1;
  size_t checkLength = t.length - blockLength;

  // Fields: STX id CR message CR ETX.
  char id[kSimIdCapacity] = "";
  const char *message = "";
  size_t messageLength = 0;
  bool wellFormed = false;
  const char *fieldStart = block + 1;
  // The id runs from STX to the first CR; an id of kSimIdCapacity characters or more is left empty
  // and makes the block malformed.
  const char *firstCr = static_cast<const char *>(std::memchr(fieldStart, kCr, blockLength - 1));
  if (firstCr != nullptr) {
    size_t idLength = static_cast<size_t>(firstCr - fieldStart);
    if (idLength < sizeof id) {
      std::memcpy(id, fieldStart, idLength);
      id[idLength] = '\0';
    }
    message = firstCr + 1;
    const char *secondCr =
        static_cast<const char *>(std::memchr(message, kCr, static_cast<size_t>(end - message)));
    messageLength = secondCr != nullptr ? static_cast<size_t>(secondCr - message)
                                        : static_cast<size_t>(end - message);
    // The second CR must sit right before the terminator, as in STX 1234 CR Hi CR ETX.
    wellFormed = secondCr != nullptr && secondCr + 1 == end && idLength < sizeof id;
  }
  SimPage page{"tap", t.number, id, message, messageLength};
  char reason[160];

  char expected[3];
  TapChecksumChars(block, blockLength, expected);
  const char nak[] = {kNak, kCr};
  const char ack[] = {kAck, kCr};
  const char rs[] = {kRs, kCr};
  // The checksum is checked before ETB, form and behaviour, so a bad checksum gets NAK even under
  // behaviour=rs.
  if (checkLength != 3 || std::memcmp(block + blockLength, expected, 3) != 0) {
    std::snprintf(reason, sizeof reason, "checksum %.*s, expected %.3s; NAK",
                  static_cast<int>(checkLength), block + blockLength, expected);
    Send(sink, nak, sizeof nak);
    sink.Refused(page, reason);
    return;
  }
  if (*end == kEtb) {
    Send(sink, rs, sizeof rs);
    sink.Refused(page, "message continued in a further block (ETB) is not supported; RS");
    return;
  }
  if (!wellFormed) {
    Send(sink, rs, sizeof rs);
    sink.Refused(page, "block is not <STX>id<CR>message<CR><ETX>; RS");
    return;
  }
  // pages counts only blocks that passed every check above; seen is the count before this one, so
  // nakonce NAKs the first good block and ACKs its resend.
  int seen = t.pages++;
  switch (t.entry->behaviour) {
    case SimBehaviour::kNak:
      Send(sink, nak, sizeof nak);
      sink.Refused(page, "NAK (behaviour=nak)");
      return;
    case SimBehaviour::kNakOnce:
      if (seen == 0) {
        Send(sink, nak, sizeof nak);
        sink.Refused(page, "NAK to the first block of the call (behaviour=nakonce)");
        return;
      }
      break;
    case SimBehaviour::kRs:
      Send(sink, rs, sizeof rs);
      sink.Refused(page, "RS, page refused (behaviour=rs)");
      return;
    case SimBehaviour::kEot:
      // No NAK or RS is sent: the ESC EOT from EndCall is the terminal's only answer.
      sink.Refused(page, "ESC EOT, forced disconnect (behaviour=eot)");
      EndCall(t, sink, "terminal ends the call");
      return;
    // Nothing is sent back; only the refusal is recorded.
    case SimBehaviour::kSilent:
      sink.Refused(page, "no answer to the block (behaviour=silent)");
      return;
    default:
      break;
  }
  Send(sink, ack, sizeof ack);
  sink.Page(page);
}

// Adds c to the buffer; on overflow marks it (the block is refused).
void Keep(Terminal &t, char c) {
  // Bytes past the buffer are dropped, but the block is still collected up to its CR so the RS
  // comes at the usual point.
  if (t.length < sizeof t.buffer) {
    t.buffer[t.length++] = c;
  } else {
    t.overflow = true;
  }
}

}  // namespace

// Sends nothing: the terminal waits for the caller's wake-up CRs.
void TapConnect(Terminal &t, SimSink &) {
  t.state = kWaitWake;
}

void TapInput(Terminal &t, const char *bytes, size_t length, SimSink &sink) {
  const PhoneEntry &e = *t.entry;
  // The loop stops once EndCall has set hungUp, so bytes after a hang-up in the same input are
  // ignored.
  for (size_t i = 0; i < length && !t.hungUp; ++i) {
    char c = bytes[i];
    switch (t.state) {
      case kWaitWake:
        if (c != kCr) break;
        ++t.count;
        // With promptAfter 3, the first two CRs get no answer and the third gets "ID="; under
        // kNoId the CRs are only counted.
        if (e.behaviour != SimBehaviour::kNoId && t.count >= e.promptAfter) {
          Send(sink, "ID=", 3);
          t.state = kWaitLogon;
          t.length = 0;
        }
        break;
      case kWaitLogon:
        if (c == kCr) {
          Logon(t, sink);
          t.length = 0;
        } else if (t.length < 80) {
          t.buffer[t.length++] = c;
        }
        break;
      case kReady:
        // Any byte other than STX or EOT between blocks is ignored.
        if (c == kStx) {
          t.state = kInBlock;
          t.length = 0;
          t.overflow = false;
          // STX is kept as the first byte because the checksum covers it.
          Keep(t, c);
        } else if (c == kEot) {
          t.state = kLoggingOff;
        }
        break;
      case kInBlock:
        Keep(t, c);
        // The first ETX or ETB ends the text; the bytes up to the next CR are taken as the
        // checksum.
        if (c == kEtx || c == kEtb) t.state = kInChecksum;
        break;
      case kInChecksum:
        if (c != kCr) {
          Keep(t, c);
          break;
        }
        // The state returns to kReady before the block is answered, so an EndCall inside
        // AnswerBlock can still set kDone.
        t.state = kReady;
        if (t.overflow) {
          const char rs[] = {kRs, kCr};
          Send(sink, rs, sizeof rs);
          // The overflowing block is not parsed, so the refused page carries an empty id and
          // message.
          SimPage page{"tap", t.number, "", "", 0};
          sink.Refused(page, "block longer than the terminal takes; RS");
        } else {
          AnswerBlock(t, sink);
        }
        t.length = 0;
        break;
      case kLoggingOff:
        if (c == kCr) {
          EndCall(t, sink, "log-off (<EOT><CR>) answered with <ESC><EOT><CR>; hang-up");
        } else {
          // An EOT followed by anything but CR is dropped, and the terminal waits for blocks
          // again.
          t.state = kReady;
        }
        break;
      default:
        break;
    }
  }
}
