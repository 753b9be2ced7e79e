#include "apps/ortolan/ortolan.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/format.h"
#include "common/text.h"
#include "snpp/client_startup.h"

namespace {

// The client's state: made by the start-up, never freed (it lives until
// the process ends), and kept reachable here so a leak checker agrees.
ServerState *clientState = nullptr;

// The one-instance socket: held until the process ends.
UniqueFd instanceSocket;

}  // namespace

std::string OrtolanCommandLine(int argc, const char *const *argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += '"';
    line += argv[i];
    line += '"';
  }
  return line;
}

bool ParseOrtolanCommandLine(int argc, const char *const *argv, OrtolanCommandPage *out) {
  *out = OrtolanCommandPage{};
  // The splitter has no escape for a double quote inside a quoted field,
  // so an argument holding one could split otherwise than the shell split
  // it (an odd count opens a quoted stretch that swallows what follows):
  // such a command line is taken as the shell gave it.
  for (int i = 1; i < argc; ++i) {
    if (std::strchr(argv[i], '"') != nullptr) {
      if (argc < 3) return false;
      out->recipient = argv[1];
      out->message = argv[2];
      return true;
    }
  }

  std::string line = OrtolanCommandLine(argc, argv);
  std::vector<char> text(line.begin(), line.end());
  text.push_back('\0');
  char *recipient = StripQuotes(NextField(text.data()));
  char *message = recipient != nullptr ? StripQuotes(NextField(nullptr)) : nullptr;
  // Further fields are ignored; reading them to the end leaves the
  // splitter holding nothing of this text.
  while (message != nullptr && NextField(nullptr) != nullptr) {
  }
  if (recipient == nullptr || message == nullptr) return false;
  out->recipient = recipient;
  out->message = message;
  return true;
}

int FillOrtolanPage(ServerState &s, const char *recipient, const char *message) {
  if (std::strlen(recipient) >= sizeof s.pageRecipient) return 1;
  CopyField(s.pageRecipient, sizeof s.pageRecipient, recipient);
  size_t n = 0;
  for (; n < kOrtolanMessageLimit && message[n] != '\0'; ++n) {
    s.pageMessage[n] = message[n] == '\r' ? ' ' : message[n];
  }
  s.pageMessage[n] = '\0';
  return 0;
}

int OrtolanSendPage(ServerState &s, SnppDispatchHook dispatch, void *context) {
  SetFlag(s, kFlagSnppBusy);
  return SnppSendPagePolling(s, dispatch, context);
}

std::string OrtolanInstanceName(unsigned uid, const char *display) {
  return "vireo-ortolan/" + std::to_string(uid) + "/" + (display != nullptr ? display : "");
}

int ClaimOrtolanInstance(const char *display, UniqueFd *held) {
  held->Reset();
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return 0;

  std::string name = OrtolanInstanceName(static_cast<unsigned>(getuid()), display);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, then the name (cut to fit; a
  // display name of a hundred characters is no real display).
  size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (bind(fd.Get(), reinterpret_cast<sockaddr *>(&address), size) != 0) {
    return errno == EADDRINUSE ? kOrtolanExitRunning : 0;
  }
  *held = std::move(fd);
  return 0;
}

int RunOrtolan(int argc, const char *const *argv, OrtolanDialogRunner showDialog) {
  if (ClaimOrtolanInstance(std::getenv("DISPLAY"), &instanceSocket) != 0) {
    std::fputs("ortolan is already running\n", stderr);
    return kOrtolanExitRunning;
  }

  // Start-up errors are in the log; ortolan goes on with what was read.
  ClientStartup(&clientState);
  if (clientState == nullptr) return kOrtolanExitFailed;
  ServerState &s = *clientState;
  SnppResolveServer(s);

  OrtolanCommandPage page;
  if (!ParseOrtolanCommandLine(argc, argv, &page)) return showDialog(s);

  if (FillOrtolanPage(s, page.recipient.c_str(), page.message.c_str()) != 0 ||
      OrtolanSendPage(s, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "%s\n", kOrtolanPageError);
    return kOrtolanExitFailed;
  }
  return kOrtolanExitOk;
}
