// snpp/tcp_client.h - the TCP side of the SNPP client: turning a server
// name into an IPv4 address, and opening a stream socket to it.  Kept
// apart from the dialogue so it can move into platform/ beside the pipes.
//
// Threads: stateless; any thread.  Writes no part of ServerState.
// Errors: 0 success, 1 failure (the errno of a failed call is left in
// errno).
#pragma once

#include <cstdint>

// Resolves host to an IPv4 address (network byte order) into *address.  A
// dotted address (its first character a decimal digit) is converted
// without a name look-up; any other name, and a digit-leading text that is
// no dotted address (a host name may begin with a digit), is looked up.
// Returns 0, or 1 when host is null or empty or cannot be resolved.
int ResolveIpv4(const char *host, uint32_t *address);

// Creates a TCP stream socket (close-on-exec) and stores it in *fd before
// connecting, through registered(fd, context) when given, so that another
// thread may shut it down to cancel a connect that hangs.  Then connects
// to address (network order) and port (host order), blocking.  Returns 0
// with *fd connected; 1 when the socket cannot be created (*fd = -1) or
// the connect fails (*fd keeps the socket: the caller closes it).
int ConnectIpv4(uint32_t address, uint16_t port, int *fd, void (*registered)(int fd, void *context),
                void *context);
