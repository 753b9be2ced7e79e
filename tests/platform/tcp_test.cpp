// TCP addresses and sockets (platform/tcp.h): the address texts every
// TCP program reads, and a listen / connect round on the loopback.
#include "platform/tcp.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Each row calls ParseTcpAddress with 444 as the default port, so rows with no port expect 444.
// Error rows expect EINVAL, and out must then read as an empty host and port 0.
TEST(TcpAddressTest, ReadsHostPortFormsWithTheCallersDefault) {
  struct Row {
    const char *text;
    bool allowZero;
    int result;
    const char *host;
    uint16_t port;
  } rows[] = {
      {"pager.example", false, 0, "pager.example", 444},
      {"pager.example:7170", false, 0, "pager.example", 7170},
      {"[::1]:99", false, 0, "::1", 99},
      {"[::1]", false, 0, "::1", 444},
      {"fe80::1", false, 0, "fe80::1", 444},  // bare IPv6: no port
      {"0.0.0.0:0", true, 0, "0.0.0.0", 0},
      {"host:0", false, EINVAL, "", 0},
      {"host:65536", false, EINVAL, "", 0},
      {"host:+80", false, EINVAL, "", 0},
      {"host:", false, EINVAL, "", 0},
      {":80", false, EINVAL, "", 0},
      {"bad host", false, EINVAL, "", 0},
      {"[::1", false, EINVAL, "", 0},
      {"[::1]x", false, EINVAL, "", 0},
      {"", false, EINVAL, "", 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    TcpAddress out;
    ASSERT_EQ(ParseTcpAddress(row.text, std::strlen(row.text), 444, row.allowZero, &out),
              row.result);
    EXPECT_STREQ(out.host, row.host);
    EXPECT_EQ(out.port, row.port);
  }
  TcpAddress out;
  // A host of exactly kTcpHostCapacity characters leaves no room for the terminating NUL, so the
  // parser must refuse it rather than cut it.
  const std::string longHost(kTcpHostCapacity, 'h');
  EXPECT_EQ(ParseTcpAddress(longHost.c_str(), longHost.size(), 1, false, &out), EINVAL);
}

TEST(TcpSocketTest, ListenOnAFreePortThenConnectAndRefuse) {
  TcpAddress any;
  ASSERT_EQ(ParseTcpAddress("127.0.0.1:0", 11, 0, true, &any), 0);
  UniqueFd server;
  uint16_t port = 0;
  ASSERT_EQ(TcpListen(any, 4, &server, &port), 0);
  ASSERT_TRUE(server.Valid());
  ASSERT_NE(port, 0);

  TcpAddress there = any;
  there.port = port;
  UniqueFd client;
  ASSERT_EQ(TcpConnect(there, 5000, &client), 0);
  EXPECT_TRUE(client.Valid());

  // Nobody listens once the server socket is closed.
  server.Reset();
  UniqueFd refused;
  // Once Reset has closed the listener, a connect to the same port must return ECONNREFUSED and
  // leave refused without a descriptor.
  EXPECT_EQ(TcpConnect(there, 5000, &refused), ECONNREFUSED);
  EXPECT_FALSE(refused.Valid());
}

}  // namespace
