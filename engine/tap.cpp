#include "engine/tap.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/format.h"
#include "common/text.h"
#include "engine/dispatch.h"
#include "engine/modem.h"
#include "engine/serial.h"

namespace {

constexpr char kEsc = 0x1B;
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kCr = 0x0D;

// What a terminal answers to a block.
enum class TapReply { Ack, Nak, Refused, Disconnect, None };

// The texts of the block reply wait, in the order of TapReply: ACK, NAK,
// RS (this page refused), ESC EOT (the terminal ends the call).
constexpr const char *kReplyTexts[] = {"^F", "^U", "^^", "^[^D"};

TapReply WaitBlockReply(SerialPort *port) {
  constexpr TapReply kReplies[] = {TapReply::Ack, TapReply::Nak, TapReply::Refused,
                                   TapReply::Disconnect};
  static_assert(std::size(kReplies) == std::size(kReplyTexts));
  int seen =
      PortWaitForAny(port, kReplyTexts, static_cast<int>(std::size(kReplyTexts)), kTapReplySeconds);
  return seen >= 0 ? kReplies[seen] : TapReply::None;
}

// A debug line of any length (a message may exceed a DebugPrint line).
void DebugText(const ServerState &s, const char *before, const char *text, const char *after) {
  if (!FlagSet(s, kFlagDebugMode)) return;
  flockfile(stdout);
  std::fputs(before, stdout);
  std::fputs(text, stdout);
  std::fputs(after, stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}

// Closes a call stopped by AbortFlag: nothing is reported, and the result
// is 0 (DispatchPass then clears the queue).
int AbortCall(SerialPort *port) {
  PortClose(port);
  return 0;
}

// Code page 850's Danish-Norwegian letters and their ISO 646 national
// variant characters.
struct TapCharRow {
  unsigned char from;
  unsigned char to;
};
constexpr TapCharRow kTapCharMap[] = {
    {0x86, 0x7D},  // å -> }
    {0x8F, 0x5D},  // Å -> ]
    {0x91, 0x7B},  // æ -> {
    {0x92, 0x5B},  // Æ -> [
    {0x9B, 0x7C},  // ø -> |
    {0x9D, 0x5C},  // Ø -> backslash
};

// The block STX PageID CR message CR ETX and its checksum characters.
struct TapBlock {
  char text[kNameCapacity + kMappedCapacity + 8];
  size_t length;
  char checksum[4];
};

}  // namespace

unsigned char MapTapChar(unsigned char c) {
  for (const TapCharRow &row : kTapCharMap) {
    if (row.from == c) return row.to;
  }
  return c;
}

int MapTapMessage(const ServerState &s, char *dest, size_t capacity, const char *source) {
  if (capacity == 0) return 1;
  const bool map = s.config.global.mapCodePage != CodePage::CP437;
  size_t i = 0;
  for (; source[i] != '\0'; ++i) {
    if (i + 1 >= capacity) {
      dest[i] = '\0';
      return 1;
    }
    unsigned char c = static_cast<unsigned char>(source[i]);
    dest[i] = static_cast<char>(map ? MapTapChar(c) : c);
  }
  dest[i] = '\0';
  return 0;
}

void TapChecksum(const char *block, size_t length, char dest[4]) {
  unsigned sum = 0;
  for (size_t i = 0; i < length; ++i) sum += static_cast<unsigned char>(block[i]) & 0x7Fu;
  dest[0] = static_cast<char>(((sum >> 8) & 0xFu) + '0');
  dest[1] = static_cast<char>(((sum >> 4) & 0xFu) + '0');
  dest[2] = static_cast<char>((sum & 0xFu) + '0');
  dest[3] = '\0';
}

int DoTapPage(ServerState &s) {
  DebugPrint(s, "\nTAP Page - Real Tap\n");
  SerialPort *port = CallSetUp(s);
  if (port == nullptr) return 1;

  int dial = DialSystem(s, port);
  if (dial == kDialAborted) return 0;
  if (dial != kDialConnected) {
    ShowAndLog("%t Error - No CONNECT message\n");
    return CallEnd(s, port, true, 1);
  }
  Status(s, "Connected - Waiting to send message");

  // Wake the terminal: a CR a second until it prompts "ID=".
  bool prompted = false;
  for (int i = 0; i < kTapWakeUps && !prompted && !Aborted(s); ++i) {
    PortWriteChar(port, kCr);
    prompted = PortWaitFor(port, "ID=", kTapPromptSeconds) == 0;
  }
  if (Aborted(s)) return AbortCall(port);
  if (!prompted) {
    PortClose(port);
    ShowAndLog("%t Error - TAP 'ID=' prompt not seen\n");
    return 1;
  }
  Status(s, "TAP");

  // Log on.  The trace shows the password masked; the terminal gets it.
  const SystemEntry &system = CurrentSystem(s);
  char logOn[64];
  char shown[64];
  FormatText(logOn, sizeof logOn, "%cPG1%s\r", kEsc, system.tapPassWord);
  FormatText(shown, sizeof shown, "%cPG1%s\r", kEsc, system.tapPassWord[0] != '\0' ? "****" : "");
  PortWriteShown(port, logOn, shown);
  if (Aborted(s)) return AbortCall(port);

  PortWaitFor(port, "^F", kTapReplySeconds);  // ACK or not, the go-ahead decides
  DebugPrint(s, "\n");
  int goAhead = PortWaitFor(port, "^[[p^M", kTapReplySeconds);
  DebugPrint(s, "\n");
  if (Aborted(s)) return AbortCall(port);
  if (goAhead != 0) {
    ShowAndLog("%t Error - Pager ID prompt not seen\n");
    return CallEnd(s, port, true, 1);
  }

  if (TakeNextPage(s, s.currentPageId, sizeof s.currentPageId, s.currentName, sizeof s.currentName,
                   s.currentMessage, sizeof s.currentMessage) != 0) {
    DebugPrint(s, "Done\n");  // nothing left to send
    return CallEnd(s, port, true, 0);
  }
  DebugText(s, "\n", s.currentPageId, "\n");
  DebugText(s, "", s.currentMessage, "\n\n");
  MapTapMessage(s, s.mappedMessage, sizeof s.mappedMessage, s.currentMessage);

  static TapBlock block;  // 32 KB: kept off the stack of the dispatching thread
  FormatText(block.text, sizeof block.text, "%c%s\r%s\r%c", kStx, s.currentPageId, s.mappedMessage,
             kEtx);
  block.length = std::strlen(block.text);
  TapChecksum(block.text, block.length, block.checksum);

  // Send the block; a NAK asks for it again, three sends in all.  RS (the
  // terminal refuses this page) and ESC EOT (it ends the call) end the
  // wait at once.
  TapReply reply = TapReply::None;
  for (int send = 1; send <= kTapBlockSends; ++send) {
    PortWrite(port, block.text);
    DebugPrint(s, "\n");
    if (send == 1) Status(s, "Sent ID and Message");
    DebugPrint(s, "\n\n");
    char tail[8];
    FormatText(tail, sizeof tail, "%s\r", block.checksum);
    PortWrite(port, tail);
    DebugPrint(s, "\n\n");
    reply = WaitBlockReply(port);
    if (reply != TapReply::Nak) break;
  }
  if (Aborted(s)) return AbortCall(port);

  int result = 1;
  if (reply == TapReply::Ack) {
    DebugPrint(s, "\n");
    ReportPaged(s);
    result = 0;
  } else {
    ShowAndLog("%t Error - Pager acknowledgment not received\n");
  }
  DebugPrint(s, "Done\n");
  return CallEnd(s, port, true, result);
}
