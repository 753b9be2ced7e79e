/*
 * Resets the call's Terminal record and routes connect and input events to the terminal kind named
 * by the phone-book entry. It also computes the TAP and UCP checksums those kinds use.
 * TerminalConnect must run first for a call, since it sets the entry that TerminalInput dispatches
 * on.
 */
#include "tools/modemsim/terminal.h"

#include "common/text.h"

void TerminalConnect(Terminal &t, const PhoneEntry &entry, const char *number, time_t now,
                     SimSink &sink) {
  t.entry = &entry;
  CopyField(t.number, sizeof t.number, number);
  t.connectTime = now;
  // Every per-call field is reset before the kind's connect routine runs, so a kind starts from
  // state 0 with an empty buffer and no pager ID left over from an earlier call.
  t.state = 0;
  t.count = 0;
  t.pages = 0;
  t.hungUp = false;
  t.id[0] = '\0';
  t.length = 0;
  t.overflow = false;
  switch (entry.kind) {
    case SimKind::kTap:
      TapConnect(t, sink);
      break;
    case SimKind::kTapManual:
      TapManualConnect(t, sink);
      break;
    case SimKind::kUcp:
      UcpConnect(t, sink);
      break;
    case SimKind::kScript:
      ScriptConnect(t, sink);
      break;
    case SimKind::kNumeric:
    case SimKind::kBusy:
    case SimKind::kNoAnswer:
    case SimKind::kNoDialTone:
      break;  // never connected: the modem plays these
  }
}

void TerminalInput(Terminal &t, const char *bytes, size_t length, SimSink &sink) {
  // Input is dropped once the terminal has hung up, or while no entry is set.
  if (t.entry == nullptr || t.hungUp) return;
  switch (t.entry->kind) {
    case SimKind::kTap:
      TapInput(t, bytes, length, sink);
      break;
    case SimKind::kTapManual:
      TapManualInput(t, bytes, length, sink);
      break;
    case SimKind::kUcp:
      UcpInput(t, bytes, length, sink);
      break;
    case SimKind::kScript:
      ScriptInput(t, bytes, length, sink);
      break;
    case SimKind::kNumeric:
    case SimKind::kBusy:
    case SimKind::kNoAnswer:
    case SimKind::kNoDialTone:
      break;
  }
}

void TapChecksumChars(const char *block, size_t length, char out[3]) {
  unsigned sum = 0;
  // Example: STX 'A' ETX sums 0x02 + 0x41 + 0x03 = 0x46, giving "046"; nibbles above 9 give the
  // characters ':' through '?'.
  for (size_t i = 0; i < length; ++i) sum += static_cast<unsigned char>(block[i]) & 0x7Fu;
  out[0] = static_cast<char>(0x30 + ((sum >> 8) & 0xF));
  out[1] = static_cast<char>(0x30 + ((sum >> 4) & 0xF));
  out[2] = static_cast<char>(0x30 + (sum & 0xF));
}

void UcpChecksumChars(const char *text, size_t length, char out[2]) {
  static const char kHex[] = "0123456789ABCDEF";
  unsigned sum = 0;
  for (size_t i = 0; i < length; ++i) sum += static_cast<unsigned char>(text[i]);
  // Only the low 8 bits count: a sum of 0x1A3 writes "A3".
  out[0] = kHex[(sum >> 4) & 0xF];
  out[1] = kHex[sum & 0xF];
}
