/*
 * Builds request records for tests. The RequestFields overload fills a heap PageRequest as version
 * 1 and passes it to the PageRequest overload, which encodes into a kRequestRecordSize buffer.
 * ConnectAndSendWithoutReading opens a local seqpacket socket and keeps sending one record until
 * the server stops taking it.
 */
#include "tests/support/requests.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/text.h"

std::vector<uint8_t> EncodeRequest(const PageRequest &request) {
  std::vector<uint8_t> out(kRequestRecordSize);
  // The vector is cut to the length EncodePageRequest returns; a return of 0 gives an empty
  // record.
  out.resize(EncodePageRequest(request, out.data(), out.size()));
  return out;
}

std::vector<uint8_t> EncodeRequest(const RequestFields &fields) {
  // PageRequest holds 16 KB of message: on the heap, not a thread's stack.
  auto request = std::make_unique<PageRequest>();
  request->version = 1;
  request->command = fields.command;
  request->timing = fields.timing;
  request->option = fields.option;
  request->minute = fields.minute;
  request->hour = fields.hour;
  request->day = fields.day;
  request->month = fields.month;
  request->year = fields.year;
  CopyField(request->name, sizeof request->name, fields.name);
  CopyField(request->message, sizeof request->message, fields.message);
  return EncodeRequest(*request);
}

int ConnectAndSendWithoutReading(const std::string &socketPath, const std::vector<uint8_t> &request,
                                 int quietMs) {
  // SOCK_SEQPACKET keeps each record one message, and non-blocking mode makes a full socket buffer
  // show up as EAGAIN or a poll time-out instead of a send that blocks.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  CopyField(addr.sun_path, sizeof addr.sun_path, socketPath.c_str());
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  for (int i = 0; i < 10000; ++i) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, quietMs) == 0) break;  // the server stopped taking requests
    // EAGAIN only means the buffer is full for now, so the loop polls again; any other send error
    // stops the loop, and the descriptor is still returned.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN) break;
  }
  return fd;
}
