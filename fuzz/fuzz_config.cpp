// Feeds arbitrary bytes to the page.ini reader.
#include <memory>

#include "common/config.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzSetUpOnce();
  FuzzWriteFile("page.ini", data, size);
  auto config = std::make_unique<PagingConfig>();
  LoadConfig(*config, "page.ini");
  SetLogFileName("/dev/null");  // a LogFileName key must not redirect the log
  if (config->systemCount > kMaxSystems || config->nameCount > kMaxNames ||
      config->groupCount > kMaxGroups) {
    std::abort();
  }
  return 0;
}
