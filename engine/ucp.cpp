#include "engine/ucp.h"

#include <cstring>

#include "common/format.h"
#include "engine/dispatch.h"
#include "engine/modem.h"
#include "engine/serial.h"

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

// Characters of the frame text that are neither AdC nor AMsg, plus the
// two checksum digits: the LEN field counts these.
constexpr size_t kUcpFixedLength = 31;

struct UcpMapRow {
  unsigned char from;
  unsigned char to;
};

// Code page 850 letters at their place in the GSM 03.38 default alphabet
// (0xA5 excepted); the ISO 8859-1 letters Å Æ Ø å æ ø to the
// Danish-Norwegian ISO 646 codes.
constexpr UcpMapRow kUcpMap[] = {
    {0x80, 0x09},  // Ç
    {0x81, 0x7E},  // ü
    {0x82, 0x05},  // é
    {0x84, 0x7B},  // ä
    {0x85, 0x7F},  // à
    {0x86, 0x0F},  // å
    {0x8A, 0x04},  // è
    {0x8D, 0x07},  // ì
    {0x8E, 0x5B},  // Ä
    {0x8F, 0x0E},  // Å
    {0x90, 0x1F},  // É
    {0x91, 0x1D},  // æ
    {0x92, 0x1C},  // Æ
    {0x94, 0x7C},  // ö
    {0x95, 0x08},  // ò
    {0x97, 0x06},  // ù
    {0x99, 0x5C},  // Ö
    {0x9B, 0x0C},  // ø
    {0x9C, 0x01},  // £
    {0x9D, 0x0B},  // Ø
    {0xA4, 0x7D},  // ñ
    {0xA5, 0x9A},  // Ñ
    {0xA8, 0x60},  // ¿
    {0xAD, 0x40},  // ¡
    {0xBE, 0x03},  // ¥
    {0xC5, 0x5D},  // Å (ISO 8859-1)
    {0xC6, 0x5B},  // Æ (ISO 8859-1)
    {0xD8, 0x5C},  // Ø (ISO 8859-1)
    {0xE1, 0x1E},  // ß
    {0xE5, 0x7D},  // å (ISO 8859-1)
    {0xE6, 0x7B},  // æ (ISO 8859-1)
    {0xF8, 0x7C},  // ø (ISO 8859-1)
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

int DigitsOnly(char *dest, size_t capacity, const char *source) {
  if (capacity == 0) return 1;
  size_t stored = 0;
  int cut = 0;
  for (const char *p = source != nullptr ? source : ""; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') continue;
    if (stored + 1 >= capacity) {
      cut = 1;
      break;
    }
    dest[stored++] = *p;
  }
  dest[stored] = '\0';
  return cut;
}

unsigned char MapUcpChar(unsigned char c) {
  for (const UcpMapRow &row : kUcpMap) {
    if (row.from == c) return row.to;
  }
  return c;
}

int UcpHexMessage(char *dest, size_t capacity, const char *source, bool mapChars) {
  if (capacity == 0) return 1;
  size_t stored = 0;
  for (const char *p = source != nullptr ? source : ""; *p != '\0'; ++p) {
    if (stored + 2 >= capacity) {
      dest[stored] = '\0';
      return 1;
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (mapChars) c = MapUcpChar(c);
    dest[stored++] = kHexDigits[c >> 4];
    dest[stored++] = kHexDigits[c & 0x0F];
  }
  dest[stored] = '\0';
  return 0;
}

size_t BuildUcpFrame(char *frame, size_t capacity, const char *adc, const char *amsg) {
  size_t adcLength = std::strlen(adc);
  size_t amsgLength = std::strlen(amsg);
  size_t length = adcLength + amsgLength + kUcpFixedLength;
  // STX, the counted characters, ETX and the NUL; LEN has five digits.
  if (length > 99999 || length + 3 > capacity) return 0;

  frame[0] = kStx;
  char *text = frame + 1;
  FormatText(text, capacity - 1, "00/%05d/O/30/%s///1//0139////%s/", static_cast<int>(length), adc,
             amsg);
  size_t textLength = std::strlen(text);
  unsigned sum = 0;
  for (size_t i = 0; i < textLength; ++i) sum += static_cast<unsigned char>(text[i]);
  text[textLength] = kHexDigits[(sum >> 4) & 0x0F];
  text[textLength + 1] = kHexDigits[sum & 0x0F];
  text[textLength + 2] = kEtx;
  text[textLength + 3] = '\0';
  return textLength + 4;
}

int DoUCPPage(ServerState &s) {
  DebugPrint(s, "DoUCPPage\n");
  SerialPort *port = CallSetUp(s);
  if (port == nullptr) return 1;

  int dialled = DialSystem(s, port);
  if (dialled == kDialAborted) return 0;
  Pause(s, kUcpAfterDialMs);
  if (dialled != kDialConnected) return CallEnd(s, port, false, 1);

  Status(s, "Connected - Waiting to send message");
  if (TakeNextPage(s, s.currentPageId, sizeof s.currentPageId, s.currentName, sizeof s.currentName,
                   s.currentMessage, sizeof s.currentMessage) != 0) {
    DebugPrint(s, "Done\n");
    return CallEnd(s, port, false, 0);
  }

  char adc[kNameCapacity];
  DigitsOnly(adc, sizeof adc, s.currentPageId);
  // mappedMessage holds two hex digits for every byte a message can have,
  // so the encoding is never cut.
  UcpHexMessage(s.mappedMessage, sizeof s.mappedMessage, s.currentMessage,
                s.config.global.mapCodePage != CodePage::CP437);
  static char frame[kUcpFrameCapacity];  // dispatching thread only
  if (BuildUcpFrame(frame, sizeof frame, adc, s.mappedMessage) == 0) {
    ShowAndLog("%t Error - System rejected pager\n");
    return CallEnd(s, port, false, 1);
  }

  Status(s, "Sending Message");
  PortWrite(port, frame);
  DebugPrint(s, "\n");

  int result = 0;
  if (PortWaitFor(port, "/A/", kUcpAckSeconds) != 0) {
    if (Aborted(s)) {
      PortClose(port);
      return 0;
    }
    ShowAndLog("%t Error - System rejected pager\n");
    result = 1;
  } else {
    DebugPrint(s, "\n");
    ReportPaged(s);
  }
  return CallEnd(s, port, false, result);
}
