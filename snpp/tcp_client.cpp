/*
 * Turns a host text into an IPv4 address and opens a blocking TCP connection to it. ResolveIpv4
 * produces the network-order address that ConnectIpv4 expects, so a caller resolves first and then
 * connects. Both return 0 on success and 1 on failure, and keep no state between calls.
 */
#include "snpp/tcp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int ResolveIpv4(const char *host, uint32_t *address) {
  if (host == nullptr || host[0] == '\0') return 1;
  if (host[0] >= '0' && host[0] <= '9') {
    in_addr dotted{};
    if (inet_pton(AF_INET, host, &dotted) == 1) {
      *address = dotted.s_addr;
      return 0;
    }
  }
  addrinfo hints{};
  // Asking for IPv4 stream sockets keeps getaddrinfo from listing each address once per socket
  // type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return 1;
  // The first address of the host.
  *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return 0;
}

int ConnectIpv4(uint32_t address, uint16_t port, int *fd, void (*registered)(int fd, void *context),
                void *context) {
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*fd < 0) return 1;
  if (registered != nullptr) registered(*fd, context);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  // The port arrives in host order and is swapped here, so 444 goes on the wire as the bytes 0x01
  // 0xBC. The address is already in network order and is stored unchanged.
  server.sin_port = htons(port);
  server.sin_addr.s_addr = address;
  return connect(*fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) == 0 ? 0 : 1;
}
