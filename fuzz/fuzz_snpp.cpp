// Feeds arbitrary bytes to a gateway session, split into receives at
// places the input chooses, with or without a user to log in and with
// paged accepting or refusing each page as the input says.  Input: four
// bytes whose bits say which pages paged refuses, one byte whose bit 0
// asks for a login, whose bit 1 asks for small receives (1 to 8 bytes,
// else 1 to 600) and whose value with the first four seeds their sizes,
// then the bytes received.  After every
// receive the session's fields must be within their sizes, every reply a
// whole table text, and every request handed to paged well formed.
#include <crypt.h>

#include <cstring>
#include <memory>

#include "common/bytes.h"
#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "server/request.h"
#include "snpp/snpp_session.h"

namespace {

// Cheap to check (sha512crypt at its fewest rounds); the password is "pw".
constexpr char kUserHash[] = "$6$rounds=1000$fuzzsalt$";

struct Context {
  uint32_t refuseBits;  // bit n % 32 set: paged refuses the n-th page
  int pages;
};

void CheckReply(void *, const char *text, size_t length) {
  if (length < 5 || text[length - 2] != '\r' || text[length - 1] != '\n') std::abort();
}

int CheckPage(void *context, const char *id, const uint8_t *record, size_t length) {
  auto *c = static_cast<Context *>(context);
  PageRequest request;
  if (DecodePageRequest(record, length, &request) != 0) std::abort();
  if (length != static_cast<size_t>(request.messageLength) + 89) std::abort();
  if (request.messageLength <= 0 ||
      static_cast<size_t>(request.messageLength) >= kSnppMessageCapacity) {
    std::abort();
  }
  if (std::strcmp(request.name, id) != 0 || id[0] == '\0') std::abort();
  if (request.timing != kTimingNow && request.timing != kTimingAtTime) std::abort();
  return (c->refuseBits >> (c->pages++ % 32)) & 1;
}

void CheckSession(const SnppSession &s) {
  if (s.idCount < 0 || s.idCount > kSnppMaxPagerIds) std::abort();
  for (int i = 0; i < s.idCount; ++i) {
    size_t n = BoundedLength(s.ids[i].id, kSnppPagerIdCapacity);
    if (n == 0 || n >= kSnppPagerIdCapacity) std::abort();
  }
  if (s.messageLength >= kSnppMessageCapacity || s.message[s.messageLength] != '\0' ||
      std::strlen(s.message) != s.messageLength) {
    std::abort();
  }
  if (s.errorCount < 0 || s.errorCount >= kSnppErrorLimit) std::abort();
  if (s.line.length > kSnppLineCapacity) std::abort();
}

// The full hash of password for a crypt(3) setting.
const char *HashOf(const char *password, const char *setting) {
  static crypt_data area;
  const char *out = crypt_r(password, setting, &area);
  if (out == nullptr || out[0] == '*') std::abort();
  return out;
}

// The debug echo is on, so its masking of LOGI lines is fuzzed too.
void CheckEcho(void *, const char *text) {
  if (std::strncmp(text, "in: ", 4) != 0) std::abort();
}

SnppSettings *MakeSettings(bool withUser) {
  auto *settings = new SnppSettings();
  if (withUser) {
    settings->userCount = 1;
    CopyField(settings->users[0].loginId, kSnppLoginIdCapacity, "bill");
    CopyField(settings->users[0].passwordHash, kSnppHashCapacity, HashOf("pw", kUserHash));
  }
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzSetUpOnce();
  static SnppSettings *open = MakeSettings(false);
  static SnppSettings *closed = MakeSettings(true);
  static SnppSession *session = new SnppSession();

  if (size < 5) return 0;
  Context context{GetLe32(data), 0};
  const uint8_t flags = data[4];
  uint32_t cuts = (context.refuseBits ^ (uint32_t{flags} << 24)) | 1;
  const SnppSessionHooks hooks{&context, CheckReply, CheckPage, nullptr, CheckEcho};
  SnppSessionStart(*session, (flags & 1) != 0 ? closed : open, hooks);
  // Bit 1 asks for receives of 1 to 8 bytes, splitting lines finely.
  const size_t range = (flags & 2) != 0 ? 8 : 2 * kSnppReceiveCapacity;
  for (size_t at = 5; at < size;) {
    // xorshift32: a cut sequence the input's first bytes choose.
    cuts ^= cuts << 13;
    cuts ^= cuts >> 17;
    cuts ^= cuts << 5;
    const size_t want = 1 + cuts % range;
    const size_t take = want < size - at ? want : size - at;
    if (SnppSessionReceive(*session, reinterpret_cast<const char *>(data + at), take, hooks) ==
        SnppSessionState::Closed) {
      break;
    }
    CheckSession(*session);
    at += take;
  }
  return 0;
}
