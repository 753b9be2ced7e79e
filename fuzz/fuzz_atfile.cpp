// Feeds arbitrary bytes to the at.dat loader, then saves and reloads what
// was loaded: the second load must give the entries in use, in order,
// each one encoding to the same record as before.
//
// Speed: a ServerState is megabytes (the AT table alone is 200 entries of
// 16 KB), so the two states are made once and only the slots a load
// filled are cleared after each input.  The scratch folder is on tmpfs
// when the machine has one (fuzz_support.h), so the file writes and the
// save's fsync cost no disk I/O.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "server/at_file.h"

namespace {

// A load fills slots 0 .. loaded-1 and leaves the others alone, so these
// are all that differ from a fresh state afterwards.
void ClearLoaded(ServerState &s, int loaded) {
  for (int i = 0; i < loaded; ++i) s.at[static_cast<size_t>(i)] = AtEntry{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzSetUpOnce();
  static ServerState *first = CreateServerState();
  static ServerState *second = CreateServerState();
  static uint8_t recordA[2 + kAtEntryImageSize];
  static uint8_t recordB[2 + kAtEntryImageSize];

  FuzzWriteFile("at.dat", data, size);
  int loaded = LoadAtFile(*first, "at.dat");
  if (loaded < 0 || loaded > kAtSlots) std::abort();
  SetFlag(*first, kFlagAtChanged);
  if (SaveAtFile(*first, "at.dat") != 0) std::abort();
  int reloaded = LoadAtFile(*second, "at.dat");
  if (reloaded < 0 || reloaded > loaded) std::abort();

  int j = 0;
  for (int i = 0; i < loaded; ++i) {
    const AtEntry &was = first->at[static_cast<size_t>(i)];
    if (was.inUse == 0) continue;
    if (j >= reloaded) std::abort();  // an entry in use was not saved
    const AtEntry &now = second->at[static_cast<size_t>(j)];
    if (now.inUse != 1) std::abort();
    size_t a = EncodeAtRecord(was, recordA, sizeof recordA);
    size_t b = EncodeAtRecord(now, recordB, sizeof recordB);
    if (a == 0 || a != b || std::memcmp(recordA, recordB, a) != 0) std::abort();
    ++j;
  }
  if (j != reloaded) std::abort();  // the save wrote an entry that was not in use

  ClearLoaded(*first, loaded);
  ClearLoaded(*second, reloaded);
  return 0;
}
