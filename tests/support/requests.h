// tests/support/requests.h - request records as the tests and the
// benchmark write them: the fields a test cares about, encoded the way a
// client sends them (server/request.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/request.h"

// One request; fields left out are those of a plain "page now".
struct RequestFields {
  int16_t command = kCommandPage;
  int16_t timing = kTimingNow;
  const char *name = "";
  const char *message = "";
  int16_t option = 0;
  int32_t minute = 0;
  uint8_t hour = 0;
  uint8_t day = 0;
  uint8_t month = 0;
  uint16_t year = 0;
};

// The bytes a client sends for fields (version 1), or for a filled
// PageRequest.
std::vector<uint8_t> EncodeRequest(const RequestFields &fields);
std::vector<uint8_t> EncodeRequest(const PageRequest &request);

// A client that never reads its replies: connects to the local pipe
// socket at socketPath and sends request again and again until the server
// has taken none of it for quietMs (its instance then sits in the write
// of a reply the client does not read), at most 10000 times.  Returns the
// connected descriptor (the caller closes it), or -1 when it could not
// connect.
int ConnectAndSendWithoutReading(const std::string &socketPath, const std::vector<uint8_t> &request,
                                 int quietMs = 200);
