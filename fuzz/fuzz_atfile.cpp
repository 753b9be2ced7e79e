// Feeds arbitrary bytes to the at.dat loader, then saves and reloads what
// was loaded: the second load must give the same entries in use, in order.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "server/at_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzSetUpOnce();
  FuzzWriteFile("at.dat", data, size);
  std::unique_ptr<ServerState> s(CreateServerState());
  int loaded = LoadAtFile(*s, "at.dat");
  if (loaded < 0 || loaded > kAtSlots) std::abort();
  SetFlag(*s, kFlagAtChanged);
  if (SaveAtFile(*s, "at.dat") != 0) std::abort();
  std::unique_ptr<ServerState> again(CreateServerState());
  LoadAtFile(*again, "at.dat");
  int j = 0;
  for (int i = 0; i < loaded; ++i) {
    if (s->at[i].inUse == 0) continue;
    if (again->at[j].inUse != 1 || std::strcmp(s->at[i].message, again->at[j].message) != 0) {
      std::abort();
    }
    ++j;
  }
  if (j < kAtSlots && again->at[j].inUse != 0) std::abort();
  return 0;
}
