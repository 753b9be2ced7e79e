// Feeds arbitrary bytes to LoadScript as a script file: every pair it
// loads must be terminated within its field, the count within the table,
// and no backslash may survive in an expect text (each one is an escape
// resolved at load time).
#include <cstring>

#include "engine/script.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzSetUpOnce();
  static ServerState *s = CreateServerState();  // large: made once
  FuzzWriteFile("page.scr", data, size);
  int rc = LoadScript(*s, "page.scr");
  if (rc != kScriptLoaded && rc != kScriptTooLong) std::abort();
  if (rc == kScriptTooLong && s->scriptCount != 0) std::abort();
  if (rc == kScriptLoaded && (s->scriptCount < 1 || s->scriptCount > kScriptPairs)) std::abort();
  for (int i = 0; i < s->scriptCount; ++i) {
    const ScriptLine &line = s->script[i];
    if (std::memchr(line.send, '\0', sizeof line.send) == nullptr) std::abort();
    if (std::memchr(line.expect, '\0', sizeof line.expect) == nullptr) std::abort();
    if (std::strchr(line.expect, '\\') != nullptr) std::abort();
  }
  return 0;
}
