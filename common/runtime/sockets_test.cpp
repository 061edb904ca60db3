// Dotted addresses and patterns, ConnectToHost, the kept-socket test and
// the graceful close, on loopback.
#include "common/runtime/sockets.h"

#include <gtest/gtest.h>

#include <thread>

namespace common {
namespace {

// The integer that the bytes 127, 0, 0, 1 in memory form when read on a little-endian machine.
constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order

TEST(DottedQuad, OneReaderForChecksAndAddresses) {
  struct Case {
    const char* text;
    bool parses;
    bool dotted;  // IsDottedQuad
  };
  const Case cases[] = {
      {"1.2.3.4", true, true},
      {"  10.0.0.255 \t\r\n", true, true},
      {"0.1.2.3", true, false},  // first number 0
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {"1..2.3", false, false},  // an empty part is not an address
      {"1.2.3.", false, false},
      {"256.1.1.1", false, false},
      {"1.2.3.x", false, false},
      {"1.2.3.*", false, false},
      {"host.example", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(ParseDottedQuad(c.text, &address), c.parses) << c.text;
    EXPECT_EQ(IsDottedQuad(c.text), c.dotted) << c.text;
  }
  // Also checks the byte order that ParseDottedQuad stores.
  uint32_t address = 0;
  ASSERT_TRUE(ParseDottedQuad("127.0.0.1", &address));
  EXPECT_EQ(address, kLoopback);
}

TEST(IpPattern, PartsStarsAndMissingParts) {
  struct Case {
    const char* text;
    bool parses;
    IpPattern parts;
  };
  const Case cases[] = {
      {"192.168.*.*", true, {192, 168, -1, -1}},
      {"10.*", true, {10, -1, 0, 0}},
      {" 1.2.3.4  ", true, {1, 2, 3, 4}},
      {"*", true, {-1, 0, 0, 0}},
      {"1..2", false, {-2, -2, -2, -2}},
      {"1.2.3.4.5", false, {-2, -2, -2, -2}},
      {"300.1.1.1", false, {-2, -2, -2, -2}},
      {"1.2.3.4x", false, {-2, -2, -2, -2}},
      {"**", false, {-2, -2, -2, -2}},
      {"", false, {-2, -2, -2, -2}},
  };
  for (const Case& c : cases) {
    // Starts each case from 7s, so the expected values prove that every part is overwritten, on
    // success and on failure.
    IpPattern parts{7, 7, 7, 7};
    EXPECT_EQ(ParseIpPattern(c.text, parts), c.parses) << c.text;
    EXPECT_EQ(parts, c.parts) << c.text;
  }
  IpPattern parts;
  EXPECT_FALSE(ParseIpPattern(std::string(250, '1'), parts));
}

// A loopback listener on a port picked by the system (port 0 asked for), read back into port_;
// tests that hand a socket on set its member to kInvalidSocket so TearDown does not close it
// again.
class ConnectedPair : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = plat::TcpListen(kLoopback, 0, 5);
    ASSERT_NE(listener_, plat::kInvalidSocket);
    port_ = plat::LocalPort(listener_);
  }
  void TearDown() override {
    plat::CloseSocket(client_);
    plat::CloseSocket(server_);
    plat::CloseSocket(listener_);
  }
  void Accept() {
    bool timed_out = false;
    // The accept waits at most 5 s, so a failed connect cannot hang the test.
    server_ = plat::AcceptTimeout(listener_, 5000, &timed_out);
    ASSERT_NE(server_, plat::kInvalidSocket);
  }

  plat::Socket listener_ = plat::kInvalidSocket;
  plat::Socket client_ = plat::kInvalidSocket;
  plat::Socket server_ = plat::kInvalidSocket;
  uint16_t port_ = 0;
};

TEST_F(ConnectedPair, ConnectToHostNamesAndSuffixes) {
  bool resolved = false;
  // The "#2" suffix is dropped, so the name resolves as localhost and connects.
  ASSERT_EQ(ConnectToHost("localhost#2", port_, &client_, kConnectTimeoutMs, &resolved), 0);
  EXPECT_TRUE(resolved);
  Accept();
  plat::CloseSocket(client_);
  client_ = plat::kInvalidSocket;

  // "#x2" is not a counter suffix: the whole text is the name.
  EXPECT_EQ(ConnectToHost("localhost#x2", port_, &client_, kConnectTimeoutMs, &resolved), 1);
  // The resolve failure is reported through resolved, with no socket returned.
  EXPECT_FALSE(resolved);
  EXPECT_EQ(client_, plat::kInvalidSocket);

  // Opens and closes a listener to get a port that nothing listens on; connecting there fails with
  // 1 while resolved stays true, which tells it apart from a name that did not resolve.
  plat::Socket closed = plat::TcpListen(kLoopback, 0, 1);
  uint16_t closed_port = plat::LocalPort(closed);
  plat::CloseSocket(closed);
  EXPECT_EQ(ConnectToHost("127.0.0.1", closed_port, &client_, kConnectTimeoutMs, &resolved), 1);
  EXPECT_TRUE(resolved);
  EXPECT_EQ(client_, plat::kInvalidSocket);
}

TEST_F(ConnectedPair, ConnectToHostBindsTheLocalAddressAndSaysWhereItWent) {
  uint32_t local = 0;
  // Binding to another loopback address makes the effect of local_address visible in the peer
  // address the server sees.
  ASSERT_TRUE(ParseDottedQuad("127.0.0.2", &local));
  uint32_t reached = 0;
  ASSERT_EQ(ConnectToHost("localhost", port_, &client_, kConnectTimeoutMs, nullptr, local, &reached),
            0);
  // reached is the address actually connected to, not the local one.
  EXPECT_EQ(plat::AddressText(reached), "127.0.0.1");
  bool timed_out = false;
  uint32_t peer = 0;
  server_ = plat::AcceptTimeout(listener_, 5000, &timed_out, &peer);
  ASSERT_NE(server_, plat::kInvalidSocket);
  EXPECT_EQ(plat::AddressText(peer), "127.0.0.2");
}

TEST_F(ConnectedPair, WaitForSocketDataSeesAClosedPeer) {
  ASSERT_EQ(ConnectToHost("127.0.0.1", port_, &client_), 0);
  Accept();
  // Nothing is readable yet, so the idle connection reports 1.
  EXPECT_EQ(WaitForSocketData(client_), 1);  // idle
  ASSERT_TRUE(plat::SendAll(server_, "x", 1));
  // WaitForSocketData does not wait itself, so the test waits for the byte first.
  ASSERT_EQ(plat::WaitReadable(client_, 5000), 1);
  EXPECT_EQ(WaitForSocketData(client_), 1);  // data waiting
  char byte;
  // Consumes the byte so that the next readable state can only be the close.
  ASSERT_EQ(plat::Receive(client_, &byte, 1), 1);
  plat::CloseSocket(server_);
  server_ = plat::kInvalidSocket;
  ASSERT_EQ(plat::WaitReadable(client_, 5000), 1);
  // Readable with no bytes pending now means the peer has closed.
  EXPECT_EQ(WaitForSocketData(client_), 0);  // closed by the peer
}

TEST_F(ConnectedPair, CloseSocketGracefullyLetsThePeerFinish) {
  // Both close functions run the same exchange; the closing runs on a thread because it blocks
  // until the peer closes.
  for (void (*close)(plat::Socket) : {&CloseSocketGracefully, &CloseConnectionGracefully}) {
    ASSERT_EQ(ConnectToHost("127.0.0.1", port_, &client_), 0);
    Accept();
    plat::Socket ours = client_;
    // Ownership passes to the closing thread.
    client_ = plat::kInvalidSocket;
    std::thread closer([ours, close] { close(ours); });
    // The peer sees the end of our data, may still send (it is read and
    // dropped), and its close ends the wait.
    char buffer[16];
    ASSERT_EQ(plat::WaitReadable(server_, 10000), 1);
    // A receive of 0 shows that our side shut down sending.
    EXPECT_EQ(plat::Receive(server_, buffer, sizeof buffer), 0);
    // This reply is read and discarded by the closing side's wait.
    EXPECT_TRUE(plat::SendAll(server_, "late reply", 10));
    plat::CloseSocket(server_);
    server_ = plat::kInvalidSocket;
    // The join returns once the server's close has ended the wait.
    closer.join();
  }

  // A listener has no peer: it is closed at once.
  plat::Socket listener = listener_;
  listener_ = plat::kInvalidSocket;
  // A listener has no byte count, so it is closed directly; the test ends at once instead of
  // waiting 60 s.
  CloseSocketGracefully(listener);
}

}  // namespace
}  // namespace common
