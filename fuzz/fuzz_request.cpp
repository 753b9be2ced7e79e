// Feeds arbitrary pipe messages to the request service of a server with a
// small directory: every reply must fit the reply buffer.
#include <memory>

#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "server/service.h"

namespace {

ServerState *MakeServer() {
  ServerState *s = CreateServerState();
  PagingConfig &c = s->config;
  CopyField(c.systems[0].systemName, sizeof c.systems[0].systemName, "Tap1");
  c.systems[0].maxMessageLength = 60;
  c.systemCount = 1;
  const char *names[] = {"Ann", "Bob"};
  for (int i = 0; i < 2; ++i) {
    CopyField(c.names[i].name, sizeof c.names[i].name, names[i]);
    CopyField(c.names[i].pageId, sizeof c.names[i].pageId, i == 0 ? "100" : "200");
    CopyField(c.names[i].systemName, sizeof c.names[i].systemName, "Tap1");
    c.names[i].pagerType = PagerType::Alphanumeric;
  }
  c.nameCount = 2;
  CopyField(c.groups[0].groupName, sizeof c.groups[0].groupName, "Team");
  CopyField(c.groups[0].members, sizeof c.groups[0].members, "Ann,Bob,");
  c.groupCount = 1;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzSetUpOnce();
  static ServerState *s =
      MakeServer();  // queues fill up and stay full: that is a state to fuzz too
  ServeRequest(*s, data, size);
  if (s->replyLength < 0 || static_cast<size_t>(s->replyLength) > kReplyCapacity) std::abort();
  return 0;
}
