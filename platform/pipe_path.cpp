// platform/pipe_path.cpp - pipe names, pipe paths and addresses: the
// pipe directory, parsing \PIPE\NAME and \\SERVER\PIPE\NAME (the
// SERVER part by platform/tcp.h) and the socket path of a local pipe.
#include "platform/pipe.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "platform/pipe_io.h"
#include "platform/tcp.h"

using pipeio::CopyPipeName;

namespace {

constexpr char kDefaultPipeDir[] = "/tmp/vireo-pipe";

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when text begins with prefix, ignoring ASCII letter case.
bool StartsWithNoCase(const char *text, const char *prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (UpperAscii(*text) != UpperAscii(*prefix)) return false;
  }
  return true;
}

}  // namespace

namespace pipeio {

// Copies a pipe name upper-cased into dest (kNameCapacity bytes).  The
// name becomes a file name in the pipe directory, so it must not climb
// out of it or name a subfolder.  Returns 0, or EINVAL.
int CopyPipeName(char *dest, const char *name) {
  if (name == nullptr) return EINVAL;
  size_t length = BoundedLength(name, kNameCapacity);
  if (length == 0 || length >= kNameCapacity) return EINVAL;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return EINVAL;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == '/') return EINVAL;
    dest[i] = UpperAscii(name[i]);
  }
  dest[length] = '\0';
  return 0;
}

// Fills addr with <pipe directory>/name.  Returns 0 or ENAMETOOLONG.
int BuildSocketAddress(const char *name, sockaddr_un *addr, socklen_t *addrLength) {
  char dir[kPipePathCapacity];
  if (PipeDirectory(dir, sizeof dir) != 0) return ENAMETOOLONG;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  int cut = CopyField(addr->sun_path, sizeof addr->sun_path, dir);
  cut |= AppendField(addr->sun_path, sizeof addr->sun_path, "/");
  cut |= AppendField(addr->sun_path, sizeof addr->sun_path, name);
  if (cut != 0) return ENAMETOOLONG;
  *addrLength =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(addr->sun_path) + 1);
  return 0;
}

}  // namespace pipeio

// ---- Paths ----------------------------------------------------------------

int PipeDirectory(char *dest, size_t capacity) {
  const char *dir = std::getenv("VIREO_PIPE_DIR");
  if (dir == nullptr || dir[0] == '\0') dir = kDefaultPipeDir;
  return CopyField(dest, capacity, dir);
}

int ParsePipePath(const char *path, PipeAddress *out) {
  std::memset(out, 0, sizeof *out);
  if (path == nullptr) return EINVAL;
  const char *rest = path;
  if (path[0] == '\\' && path[1] == '\\') {
    const char *server = path + 2;
    const char *slash = std::strchr(server, '\\');
    if (slash == nullptr) return EINVAL;
    TcpAddress where;
    if (ParseTcpAddress(server, static_cast<size_t>(slash - server), kDefaultPipeSharePort, false,
                        &where) != 0) {
      std::memset(out, 0, sizeof *out);
      return EINVAL;
    }
    CopyField(out->host, sizeof out->host, where.host);
    out->port = where.port;
    out->remote = true;
    rest = slash;
  }
  if (!StartsWithNoCase(rest, "\\PIPE\\") || CopyPipeName(out->name, rest + 6) != 0) {
    std::memset(out, 0, sizeof *out);
    return EINVAL;
  }
  return 0;
}
