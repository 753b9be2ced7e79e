/*
 * Turns the bytes a computer writes to a Hayes modem into modem replies, dial attempts and calls
 * to the paging terminals in the phone book. ModemInput routes each byte by mode: command and held
 * bytes build an AT line that ExecuteLine runs, any byte but LF cancels a dial, and online bytes
 * go to the terminal after a check for the "+++" escape. Dial only sets deadlines in milliseconds
 * (tonesAtMs, resultAtMs, with -1 meaning none). ModemTick fires them and finishes an escape, and
 * ModemNextDeadline tells the caller how long it may sleep. Every end of a call goes through
 * EndCall, which clears the shared Modem state.
 */
#include "tools/modemsim/modem.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "tools/modemsim/sim_text.h"

namespace {

enum class Result { kNone, kOk, kConnect, kNoCarrier, kError, kNoDialTone, kBusy };

// Times come from the settings given to ModemInit, so ATZ and AT&F undo S7, S8 and S12 changes
// back to the command-line values. S7, S8 and S12 are kept in those time fields, not in the
// registers array.
void ResetProfile(Modem &m) {
  m.echo = false;
  m.verbose = true;
  m.quiet = false;
  m.commaMs = m.defaults.commaMs;
  m.guardMs = m.defaults.guardMs;
  m.carrierWaitMs = m.defaults.carrierWaitMs;
  for (int &r : m.registers) r = 0;
  m.registers[2] = 43;  // escape character '+'
  m.registers[3] = 13;  // CR
  m.registers[4] = 10;  // LF
  m.registers[5] = 8;   // BS
  m.registers[6] = 2;
  m.registers[9] = 6;
  m.registers[10] = 14;
  m.registers[11] = 95;
}

// entry is -1 when the dialled number is not in the phone book; such a call never connects, so the
// 2400 fallback only fills the text.
long SpeedOfCall(const Modem &m) {
  return m.entry >= 0 ? m.book->entries[m.entry].speed : 2400;
}

SimKind KindOfCall(const Modem &m) {
  return m.entry >= 0 ? m.book->entries[m.entry].kind : SimKind::kNoAnswer;
}

// A quiet modem says nothing at all. A verbose one frames the text in CR LF, and a numeric one
// sends the code with a lone CR. For example, CONNECT on a 9600 entry gives "\r\nCONNECT 9600\r\n"
// or "12\r". Any speed outside the four listed gets code 1.
void SendResult(Modem &m, Result result, SimSink &sink) {
  if (result == Result::kNone || m.quiet) return;
  char text[48];
  int code = 0;
  switch (result) {
    case Result::kNone:
    case Result::kOk:
      std::snprintf(text, sizeof text, "OK");
      code = 0;
      break;
    case Result::kConnect: {
      long speed = SpeedOfCall(m);
      std::snprintf(text, sizeof text, "CONNECT %ld", speed);
      code = speed == 1200 ? 5 : speed == 2400 ? 10 : speed == 4800 ? 11 : speed == 9600 ? 12 : 1;
      break;
    }
    case Result::kNoCarrier:
      std::snprintf(text, sizeof text, "NO CARRIER");
      code = 3;
      break;
    case Result::kError:
      std::snprintf(text, sizeof text, "ERROR");
      code = 4;
      break;
    case Result::kNoDialTone:
      std::snprintf(text, sizeof text, "NO DIALTONE");
      code = 6;
      break;
    case Result::kBusy:
      std::snprintf(text, sizeof text, "BUSY");
      code = 7;
      break;
  }
  char out[64];
  int n = m.verbose ? std::snprintf(out, sizeof out, "\r\n%s\r\n", text)
                    : std::snprintf(out, sizeof out, "%d\r", code);
  sink.Send("modem", out, static_cast<size_t>(n));
}

// Reads the decimal number at *p (none: 0) and moves past it.
long Number(const char **p) {
  long n = 0;
  while (**p >= '0' && **p <= '9') {
    // Digits past 100000 are consumed but not added, so the result stays below 1000000. This keeps
    // S7=value*1000 and the register index check within range.
    if (n < 100000) n = n * 10 + (**p - '0');
    ++*p;
  }
  return n;
}

// The call ends: the terminal is dropped and a numeric page whose tones
// never went out is refused.
void EndCall(Modem &m, const char *why, SimSink &sink) {
  // A tonesAtMs that is still set means ModemTick has not yet sent the page, so a numeric call cut
  // short here is reported as refused.
  if (m.mode == ModemMode::kDialling && KindOfCall(m) == SimKind::kNumeric && m.tonesAtMs >= 0) {
    SimPage page{"numeric", m.number, m.number, m.tones, std::strlen(m.tones)};
    sink.Refused(page, "call ended before the tones were sent");
  }
  char note[160];
  std::snprintf(note, sizeof note, "hang-up: %s", why);
  sink.Note(note);
  m.mode = ModemMode::kCommand;
  m.resultAtMs = -1;
  m.tonesAtMs = -1;
  m.pluses = 0;
  // Only the terminal is dropped; entry and number stay as they were until the next dial.
  m.terminal.entry = nullptr;
}

// Starts a dial attempt; its result comes from ModemTick (at once when
// it is due now).
void Dial(Modem &m, const char *text, SimTime now, SimSink &sink) {
  char raw[kModemLineCapacity] = "";
  size_t rawLength = 0;
  char tones[kToneCapacity] = "";
  size_t toneLength = 0;
  int commas = 0;
  bool semicolon = false;
  bool cut = false;
  // Characters before the first comma form the number and those after it are tones. For example,
  // "T555-1234,,123#;" gives number digits 5551234, two commas, tones "123#" and a return to
  // command mode.
  for (const char *p = text; *p != '\0'; ++p) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (c == ',') {
      ++commas;
    } else if (c == ';') {
      semicolon = true;
    } else if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D')) {
      if (commas == 0) {
        if (rawLength + 1 < sizeof raw) raw[rawLength++] = c;
      } else if (toneLength + 1 < sizeof tones) {
        tones[toneLength++] = c;
      } else {
        cut = true;
      }
    }
    // T, P (tone or pulse), W, @, !, blanks, dashes and brackets: dial modifiers
    // and layout, nothing to record.
  }
  raw[rawLength] = '\0';
  tones[toneLength] = '\0';
  m.calls++;
  // The dial string is marked as cut when the number cannot be normalised into m.number or when
  // tones overflow.
  if (NormaliseNumber(m.number, sizeof m.number, raw, rawLength) != 0) cut = true;
  CopyField(m.tones, sizeof m.tones, tones);
  m.commas = commas;
  m.returnToCommand = semicolon;
  m.entry = FindPhoneEntry(*m.book, m.number);
  SimKind kind = KindOfCall(m);

  char note[256];
  std::snprintf(note, sizeof note, "dial %s: %s%s%s%s%s",
                m.number[0] != '\0' ? m.number : "(no number)",
                m.entry >= 0 ? KindName(kind) : "not in the phone book, never answers",
                commas > 0 ? ", tones after the commas: " : "", commas > 0 ? m.tones : "",
                semicolon ? ", then command mode (;)" : "", cut ? " (dial string cut)" : "");
  sink.Note(note);
  if (commas > 0 && toneLength > 0 && kind != SimKind::kNumeric) {
    sink.Note("tones after the number are ignored: this is not a numeric pager");
  }

  long delay = m.entry >= 0 ? m.book->entries[m.entry].delayMs : -1;
  // A negative or missing delay means a no-answer call waits out the carrier wait and every other
  // kind answers at once.
  if (delay < 0) delay = kind == SimKind::kNoAnswer ? m.carrierWaitMs : 0;
  m.mode = ModemMode::kDialling;
  m.tonesAtMs = -1;
  if (kind == SimKind::kNumeric) {
    // Tones go out after the answer delay plus one comma pause per comma. With delay 0, two commas
    // and commaMs 2000, that is now+4000. A numeric pager never gives carrier, so without ';' the
    // call ends as NO CARRIER at the carrier wait.
    m.tonesAtMs = now.ms + delay + static_cast<int64_t>(commas) * m.commaMs;
    m.resultAtMs = semicolon ? -1 : now.ms + m.carrierWaitMs;
  } else {
    m.resultAtMs = now.ms + delay;
  }
  // Ticking here sends a result that is due at once within this same call.
  ModemTick(m, now, sink);
}

// Runs one command line (the CR has arrived).
void ExecuteLine(Modem &m, SimTime now, SimSink &sink) {
  m.line[m.lineLength] = '\0';
  bool overflow = m.lineOverflow;
  m.lineLength = 0;
  m.lineOverflow = false;
  const char *p = m.line;
  // A command starts at "AT" in either case; anything before it is noise.
  while (*p != '\0' && !(std::toupper(static_cast<unsigned char>(p[0])) == 'A' &&
                         std::toupper(static_cast<unsigned char>(p[1])) == 'T')) {
    ++p;
  }
  if (*p == '\0') return;  // not a command: a modem ignores it
  // An overlong line gets ERROR only when it holds an AT, so noise stays silent.
  if (overflow) {
    SendResult(m, Result::kError, sink);
    return;
  }
  p += 2;
  Result result = Result::kOk;
  while (*p != '\0') {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p++)));
    switch (c) {
      case 'E':
        // A missing number reads as 0, so a bare "ATE" turns echo off.
        m.echo = Number(&p) != 0;
        break;
      case 'V':
        m.verbose = Number(&p) != 0;
        break;
      case 'Q':
        m.quiet = Number(&p) != 0;
        break;
      case 'Z':
        Number(&p);
        if (m.mode == ModemMode::kHeld) EndCall(m, "ATZ", sink);
        ResetProfile(m);
        break;
      case '&':
        if (std::toupper(static_cast<unsigned char>(*p)) == 'F') ResetProfile(m);
        if (*p != '\0') ++p;
        Number(&p);
        break;
      // ATH and ATZ end only a held call. In command mode there is no call, and other modes never
      // reach here.
      case 'H':
        Number(&p);
        if (m.mode == ModemMode::kHeld) EndCall(m, "ATH", sink);
        break;
      case 'O':
        Number(&p);
        if (m.mode == ModemMode::kHeld) {
          m.mode = ModemMode::kOnline;
          m.lastInputMs = now.ms;
          sink.Note("ATO: back online");
          SendResult(m, Result::kConnect, sink);
        } else {
          SendResult(m, Result::kNoCarrier, sink);
        }
        return;
      case 'A':  // answer: no call is ringing
        SendResult(m, Result::kNoCarrier, sink);
        return;
      case 'D':
        if (m.mode == ModemMode::kHeld) {
          SendResult(m, Result::kError, sink);
          return;
        }
        // The rest of the line is the dial string, so commands written after D are never run.
        Dial(m, p, now, sink);
        return;
      case 'S': {
        long reg = Number(&p);
        // Number never returns a negative value, so this check alone keeps the index inside
        // registers. An unknown register makes the whole remaining line ERROR.
        if (reg >= kModemRegisters) {
          result = Result::kError;
          p += std::strlen(p);
          break;
        }
        if (*p == '=') {
          ++p;
          long value = Number(&p);
          // S7 and S8 are in seconds and S12 in fiftieths of a second. For example, ATS12=50 sets
          // a 1000 ms guard, and ATS12? then prints "050".
          if (reg == 7)
            m.carrierWaitMs = value * 1000;
          else if (reg == 8)
            m.commaMs = value * 1000;
          else if (reg == 12)
            m.guardMs = value * 20;
          else
            m.registers[reg] = static_cast<int>(value);
        } else if (*p == '?') {
          ++p;
          long value = reg == 7    ? m.carrierWaitMs / 1000
                       : reg == 8  ? m.commaMs / 1000
                       : reg == 12 ? m.guardMs / 20
                                   : m.registers[reg];
          char out[32];
          int n = std::snprintf(out, sizeof out, "\r\n%03ld\r\n", value);
          sink.Send("modem", out, static_cast<size_t>(n));
        }
        break;
      }
      case 'I': {
        Number(&p);
        const char info[] = "\r\nVireo modem simulator\r\n";
        sink.Send("modem", info, sizeof info - 1);
        break;
      }
      default:
        // Any other command letter is accepted with its number; other
        // characters (blanks, punctuation) are skipped.
        if (std::isalpha(static_cast<unsigned char>(c))) Number(&p);
        break;
    }
  }
  SendResult(m, result, sink);
}

void CommandByte(Modem &m, char c, SimTime now, SimSink &sink) {
  // The echo goes out before the line runs, so a CR is echoed ahead of the result.
  if (m.echo) sink.Send("modem", &c, 1);
  if (c == '\r') {
    ExecuteLine(m, now, sink);
  } else if (c == '\n') {
    // LF after CR: nothing to do.
  } else if (c == 0x08 || c == 0x7F) {
    if (m.lineLength > 0) --m.lineLength;
  } else if (m.lineLength + 1 < sizeof m.line) {
    m.line[m.lineLength++] = c;
  } else {
    m.lineOverflow = true;
  }
}

void ForwardToTerminal(Modem &m, const char *bytes, size_t length, SimSink &sink) {
  if (length == 0) return;
  TerminalInput(m.terminal, bytes, length, sink);
  // Once the terminal has hung up, the modem reports the lost carrier to the computer.
  if (m.terminal.hungUp) {
    EndCall(m, "the terminal ended the call", sink);
    SendResult(m, Result::kNoCarrier, sink);
  }
}

// Online bytes up to the end of the input or until the call ends; returns
// how many were used.
size_t OnlineBytes(Modem &m, const char *bytes, size_t length, SimTime now, SimSink &sink) {
  size_t used = 0;
  size_t runStart = 0;
  while (used < length && m.mode == ModemMode::kOnline) {
    char c = bytes[used];
    // The first '+' needs a full guard time of silence before it, and each later '+' must follow
    // the previous one within the guard time. Held pluses are not forwarded until that is settled.
    // The third '+' waits for ModemTick to see a further guard time of silence.
    bool escapePlus =
        c == '+' && m.pluses < 3 &&
        (m.pluses == 0 ? now.ms - m.lastInputMs >= m.guardMs : now.ms - m.lastPlusMs < m.guardMs);
    if (escapePlus) {
      ForwardToTerminal(m, bytes + runStart, used - runStart, sink);
      // The byte at used is not consumed, so ModemInput hands it and the rest of the buffer to
      // command mode.
      if (m.mode != ModemMode::kOnline) return used;
      ++m.pluses;
      m.lastPlusMs = now.ms;
      runStart = used + 1;
    } else if (m.pluses > 0) {
      // Not an escape after all: the '+' held back are data.
      ForwardToTerminal(m, bytes + runStart, used - runStart, sink);
      if (m.mode != ModemMode::kOnline) return used;
      char held[3] = {'+', '+', '+'};
      int n = m.pluses;
      m.pluses = 0;
      ForwardToTerminal(m, held, static_cast<size_t>(n), sink);
      if (m.mode != ModemMode::kOnline) return used;
      runStart = used;
    }
    m.lastInputMs = now.ms;
    ++used;
  }
  if (m.mode == ModemMode::kOnline) ForwardToTerminal(m, bytes + runStart, used - runStart, sink);
  return used;
}

}  // namespace

ModemSettings DefaultModemSettings() {
  return ModemSettings{0, 1000, 50000};
}

void ModemInit(Modem &m, const PhoneBook *book, const ModemSettings &defaults) {
  m.book = book;
  m.defaults = defaults;
  ResetProfile(m);
  m.mode = ModemMode::kCommand;
  m.lineLength = 0;
  m.lineOverflow = false;
  m.entry = -1;
  m.number[0] = '\0';
  m.tones[0] = '\0';
  m.commas = 0;
  m.returnToCommand = false;
  m.resultAtMs = -1;
  m.tonesAtMs = -1;
  m.terminal.entry = nullptr;
  m.lastInputMs = 0;
  m.pluses = 0;
  m.lastPlusMs = 0;
  m.calls = 0;
}

void ModemInput(Modem &m, const char *bytes, size_t length, SimTime now, SimSink &sink) {
  // This tick also completes a pending "+++" escape whose guard time ran out before these bytes
  // arrived, so those bytes are read as commands.
  ModemTick(m, now, sink);  // results that fell due come before the answer to new bytes
  size_t i = 0;
  while (i < length) {
    switch (m.mode) {
      case ModemMode::kCommand:
      case ModemMode::kHeld:
        CommandByte(m, bytes[i++], now, sink);
        break;
      case ModemMode::kDialling:
        // Any other byte cancels the dial, and the bytes after it are read in command mode.
        if (bytes[i++] == '\n') break;  // the LF of a CR LF line end
        EndCall(m, "a byte from the computer ended the dial attempt", sink);
        SendResult(m, Result::kNoCarrier, sink);
        break;
      case ModemMode::kOnline:
        i += OnlineBytes(m, bytes + i, length - i, now, sink);
        break;
    }
  }
}

void ModemTick(Modem &m, SimTime now, SimSink &sink) {
  if (m.mode == ModemMode::kDialling) {
    SimKind kind = KindOfCall(m);
    if (m.tonesAtMs >= 0 && now.ms >= m.tonesAtMs) {
      m.tonesAtMs = -1;
      SimPage page{"numeric", m.number, m.number, m.tones, std::strlen(m.tones)};
      sink.Page(page);
      // With ';' the tones are the whole call. resultAtMs is already -1, so no NO CARRIER follows.
      if (m.returnToCommand) {
        m.mode = ModemMode::kCommand;
        sink.Note("tones sent; command mode (;)");
        SendResult(m, Result::kOk, sink);
        return;
      }
    }
    if (m.resultAtMs >= 0 && now.ms >= m.resultAtMs) {
      m.resultAtMs = -1;
      switch (kind) {
        case SimKind::kBusy:
          EndCall(m, "busy", sink);
          SendResult(m, Result::kBusy, sink);
          break;
        case SimKind::kNoDialTone:
          EndCall(m, "no dial tone", sink);
          SendResult(m, Result::kNoDialTone, sink);
          break;
        case SimKind::kNoAnswer:
        case SimKind::kNumeric:
          EndCall(m, "no carrier within the carrier wait", sink);
          SendResult(m, Result::kNoCarrier, sink);
          break;
        case SimKind::kTap:
        case SimKind::kTapManual:
        case SimKind::kUcp:
        case SimKind::kScript: {
          m.mode = ModemMode::kOnline;
          m.lastInputMs = now.ms;
          m.pluses = 0;
          SendResult(m, Result::kConnect, sink);
          char note[96];
          std::snprintf(note, sizeof note, "connected to the %s terminal", KindName(kind));
          sink.Note(note);
          // The terminal is given the book entry, the dialled number and the wall-clock time of
          // the connection.
          TerminalConnect(m.terminal, m.book->entries[m.entry], m.number, now.wall, sink);
          break;
        }
      }
    }
  } else if (m.mode == ModemMode::kOnline && m.pluses == 3 && now.ms - m.lastPlusMs >= m.guardMs) {
    m.pluses = 0;
    m.mode = ModemMode::kHeld;
    sink.Note("escape (+++): command mode, call held");
    SendResult(m, Result::kOk, sink);
  }
}

// Returns the earliest pending deadline, or -1 when nothing is scheduled and the caller may wait
// on input alone.
int64_t ModemNextDeadline(const Modem &m) {
  int64_t next = -1;
  auto consider = [&next](int64_t at) {
    if (at >= 0 && (next < 0 || at < next)) next = at;
  };
  if (m.mode == ModemMode::kDialling) {
    consider(m.tonesAtMs);
    consider(m.resultAtMs);
  } else if (m.mode == ModemMode::kOnline && m.pluses == 3) {
    consider(m.lastPlusMs + m.guardMs);
  }
  return next;
}

// Held calls count as calls too. The partial command line is cleared so that the next session
// starts clean.
void ModemHangUp(Modem &m, const char *reason, SimSink &sink) {
  if (ModemInCall(m)) EndCall(m, reason, sink);
  m.mode = ModemMode::kCommand;
  m.lineLength = 0;
  m.lineOverflow = false;
}

int ModemInCall(const Modem &m) {
  return m.mode != ModemMode::kCommand ? 1 : 0;
}
