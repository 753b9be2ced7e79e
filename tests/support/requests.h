// tests/support/requests.h - request records as the tests and the
// benchmark write them: the fields a test cares about, encoded the way a
// client sends them (server/request.h).
#pragma once

#include <cstdint>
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
