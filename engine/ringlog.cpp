#include "engine/ringlog.h"

#include <cstdio>
#include <cstring>

#include "common/format.h"
#include "common/text.h"
#include "platform/pipe.h"

namespace {

// Room for "CLOSE " or "OPEN " and a whole Port value.
constexpr size_t kRequestCapacity = 64;

// 1 when the first length bytes of text contain "OK".
bool ContainsOk(const char *text, size_t length) {
  for (size_t i = 0; i + 1 < length; ++i) {
    if (text[i] == 'O' && text[i + 1] == 'K') return true;
  }
  return false;
}

// The Port to name to Ringlog (see the header), or null when there is
// none.  Remembers it as the port named last.
const char *PortToName(ServerState &s) {
  const PagingConfig &c = s.config;
  const char *port = nullptr;
  if (s.currentSystem >= 0 && s.currentSystem < c.systemCount) {
    port = c.systems[s.currentSystem].port;
  } else if (s.ringlogPort[0] != '\0') {
    return s.ringlogPort;
  } else if (c.systemCount > 0) {
    port = c.systems[0].port;
  } else {
    return nullptr;
  }
  CopyField(s.ringlogPort, sizeof s.ringlogPort, port);
  return s.ringlogPort;
}

// Sends "<verb> <port>" and ignores the outcome.
void SendPortRequest(ServerState &s, const char *verb) {
  const char *port = PortToName(s);
  if (port == nullptr) return;
  char request[kRequestCapacity];
  FormatText(request, sizeof request, "%s %s", verb, port);
  RinglogCall(request, std::strlen(request));
}

}  // namespace

int RinglogCall(const char *request, size_t length) {
  char reply[kRinglogReplyCapacity];
  size_t got = 0;
  int rc = PipeCall(kRinglogPipe, request, length, reply, sizeof reply, &got, kRinglogTimeoutMs);
  if (rc != kPipeOk) return 1;
  return ContainsOk(reply, got) ? 0 : 1;
}

void RinglogReleasePort(ServerState &s) {
  if (s.ringlogProbed == 0) {
    s.ringlogProbed = 1;
    static const char kHello[] = "HELLO";
    if (RinglogCall(kHello, sizeof kHello - 1) == 0) {
      std::fputs("Ringlog for OS/2 found.\n", stdout);
      std::fflush(stdout);
      SetFlag(s, kFlagRinglogPresent);
    } else {
      ClearFlag(s, kFlagRinglogPresent);
    }
  }
  if (FlagSet(s, kFlagRinglogPresent)) SendPortRequest(s, "CLOSE");
}

void RinglogRetakePort(ServerState &s) {
  if (FlagSet(s, kFlagRinglogPresent)) SendPortRequest(s, "OPEN");
}
