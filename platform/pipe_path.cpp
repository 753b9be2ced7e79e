// platform/pipe_path.cpp - pipe names, pipe paths and addresses: the
// pipe directory, parsing \PIPE\NAME and \\SERVER\PIPE\NAME, host:port
// and the socket path of a local pipe.
#include "platform/pipe.h"

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "platform/pipe_io.h"

using pipeio::CopyPipeName;
using pipeio::ParseHostPort;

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

// Reads a decimal port from [first, last).  Returns 0, or EINVAL when it
// is not all digits or outside 1-65535 (0 allowed when allowZero).
int ParsePort(const char *first, const char *last, bool allowZero, uint16_t *port) {
  unsigned value = 0;
  if (first == last) return EINVAL;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || value > 65535) return EINVAL;
  if (value == 0 && !allowZero) return EINVAL;
  *port = static_cast<uint16_t>(value);
  return 0;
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

// Splits [text, text + length) as host, host:port, [v6], [v6]:port or a
// bare IPv6 literal (more than one colon, no port).  Returns 0 or EINVAL.
int ParseHostPort(const char *text, size_t length, bool allowZeroPort, char *host, uint16_t *port) {
  const char *end = text + length;
  const char *hostFirst = text;
  const char *hostLast = end;
  const char *portFirst = nullptr;
  *port = kDefaultPipeSharePort;
  if (length > 0 && text[0] == '[') {
    const char *close = static_cast<const char *>(std::memchr(text, ']', length));
    if (close == nullptr) return EINVAL;
    hostFirst = text + 1;
    hostLast = close;
    if (close + 1 != end) {
      if (close[1] != ':') return EINVAL;
      portFirst = close + 2;
    }
  } else {
    const char *colon = static_cast<const char *>(std::memchr(text, ':', length));
    bool oneColon = colon != nullptr && std::memchr(colon + 1, ':', end - colon - 1) == nullptr;
    if (oneColon) {
      hostLast = colon;
      portFirst = colon + 1;
    }
  }
  if (hostLast <= hostFirst) return EINVAL;
  size_t hostLength = static_cast<size_t>(hostLast - hostFirst);
  if (hostLength >= kHostCapacity) return EINVAL;
  for (const char *c = hostFirst; c < hostLast; ++c) {
    if (static_cast<unsigned char>(*c) <= ' ' || *c == '[' || *c == ']') return EINVAL;
  }
  if (portFirst != nullptr && ParsePort(portFirst, end, allowZeroPort, port) != 0) return EINVAL;
  CopyFieldN(host, kHostCapacity, hostFirst, hostLength);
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
    if (ParseHostPort(server, static_cast<size_t>(slash - server), false, out->host, &out->port) !=
        0) {
      std::memset(out, 0, sizeof *out);
      return EINVAL;
    }
    out->remote = true;
    rest = slash;
  }
  if (!StartsWithNoCase(rest, "\\PIPE\\") || CopyPipeName(out->name, rest + 6) != 0) {
    std::memset(out, 0, sizeof *out);
    return EINVAL;
  }
  return 0;
}
