#include "apps/merlin/merlin.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/text.h"
#include "common/textfile.h"
#include "snpp/client_startup.h"
#include "snpp/snpp_client.h"

namespace {

// The client's state: made by the start-up, never freed (it lives until
// the process ends), and kept reachable here so a leak checker agrees.
ServerState *clientState = nullptr;

constexpr const char *kUsageLines[] = {
    "Vireo.   Version 1.6 Rev. 1\n",      "Command line SNPP client. Version 1.0 Rev. 1\n",
    "merlin [@msgfile.txt] id Message\n", "      merlin \"Bill\" \"My message\"\n",
    "      merlin @filename.txt\n",       "      merlin id @filename.txt",
};

// Reads up to kMerlinFileMessageLimit characters from reader into message.
void ReadFileMessage(TextReader &reader, char *message) {
  size_t n = 0;
  int c;
  while (n < kMerlinFileMessageLimit && (c = reader.GetChar()) != EOF) {
    message[n++] = static_cast<char>(c);
  }
  message[n] = '\0';
}

// The @file form: recipient from the first line, the message after it.
MerlinOutcome ReadRecipientAndMessage(const char *path, MerlinPage *out) {
  TextReader reader;
  if (reader.Open(path) != 0) return MerlinOutcome::kUsage;
  // Like fgets with room for 99 characters: a longer first line goes on
  // into the message.
  char line[kMerlinFirstLineLimit + 1];
  reader.ReadLine(line, sizeof line);
  line[std::strcspn(line, "\r\n")] = '\0';
  if (line[0] == '\0') return MerlinOutcome::kUsage;  // no recipient
  CopyField(out->recipient, sizeof out->recipient, line);
  ReadFileMessage(reader, out->message);
  return MerlinOutcome::kSend;
}

}  // namespace

MerlinOutcome ParseMerlinArguments(int argc, const char *const *argv, MerlinPage *out) {
  std::memset(out, 0, sizeof *out);
  if (argc == 2 && argv[1][0] == '@') return ReadRecipientAndMessage(argv[1] + 1, out);
  if (argc != 3) return MerlinOutcome::kUsage;
  // A recipient that does not fit would reach the server cut: refuse it.
  if (CopyField(out->recipient, sizeof out->recipient, argv[1]) != 0) return MerlinOutcome::kUsage;
  if (argv[2][0] != '@') {
    CopyField(out->message, sizeof out->message, argv[2]);
    return MerlinOutcome::kSend;
  }
  TextReader reader;
  if (reader.Open(argv[2] + 1) != 0) return MerlinOutcome::kUsage;
  ReadFileMessage(reader, out->message);
  return MerlinOutcome::kSend;
}

void PrintMerlinUsage() {
  for (const char *line : kUsageLines) std::fputs(line, stdout);
  std::fflush(stdout);
}

int RunMerlin(int argc, const char *const *argv) {
  std::unique_ptr<MerlinPage> page(new MerlinPage);
  if (ParseMerlinArguments(argc, argv, page.get()) != MerlinOutcome::kSend) {
    PrintMerlinUsage();
    return 0;
  }
  if (ClientStartup(&clientState) != 0) {
    std::fputs("There were startup errors.  Check LOG.TXT file.\n", stdout);
    std::fflush(stdout);
    return 0;
  }
  ServerState *s = clientState;
  CopyField(s->pageRecipient, sizeof s->pageRecipient, page->recipient);
  CopyField(s->pageMessage, sizeof s->pageMessage, page->message);
  SetFlag(*s, kFlagSnppBusy);
  if (SnppSendPage(*s) != 0) {
    std::fputs("Error sending page to SNPP server.\n", stdout);
    std::fflush(stdout);
  }
  return 0;
}
