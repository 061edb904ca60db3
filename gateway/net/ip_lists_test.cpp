// Address patterns, pattern lists and the [IPRestrictions] rule, the last
// with real peers bound to other loopback addresses.
#include "gateway/net/ip_lists.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "gateway/core/connection_tables.h"
#include "libs/pradlo/pradlo.h"
#include "platform/socket.h"
#include "platform/test_support.h"

namespace gw {
namespace {

using Strings = std::vector<std::string>;

// Each case is checked against the two-list overload directly, with no ORVIK.INI involved.
TEST(IsAllowedAddress, BlockedThenAllowed) {
  struct Case {
    Strings allowed;
    Strings blocked;
    const char* peer;
    bool result;
  };
  const Case cases[] = {
      {{}, {}, "10.1.1.1", true},
      {{"10.*.*.*"}, {}, "10.1.1.1", true},
      {{"10.*.*.*"}, {}, "11.1.1.1", false},
      {{"10.*.*.*"}, {"10.1.1.*"}, "10.1.1.1", false},
      {{}, {"10.1.1.*"}, "10.2.1.1", true},
      {{"1.1.1.1"}, {"*.*.*.*"}, "127.0.0.1", true},  // the local host always
      // A list of nothing but unreadable entries never admits everybody.
      {{"10..1.1"}, {}, "10.0.1.1", false},
      {{}, {"oops"}, "10.0.1.1", false},
      {{"oops", "10.*.*.*"}, {"bad", "11.*.*.*"}, "10.0.1.1", true},
      {{"oops", "10.*.*.*"}, {"bad", "11.*.*.*"}, "11.0.1.1", false},
  };
  // The peer text is streamed on failure so the failing case can be identified.
  for (const Case& c : cases) {
    EXPECT_EQ(IsAllowedAddress(c.peer, c.allowed, c.blocked), c.result) << c.peer;
  }
}

// A connection to port from a client bound to source; the peer address the
// listener sees, as dotted text.
std::string PeerSeenFrom(plat::Socket listener, uint16_t port, const char* source) {
  // The client binds to a chosen loopback source before connecting, so the listener sees a
  // different peer address in each case.
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  std::string seen;
  if (bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    bool timed_out = false;
    uint32_t peer = 0;
    // AcceptTimeout fills peer with the accepted client's address, which AddressText turns back
    // into dotted text.
    plat::Socket accepted = plat::AcceptTimeout(listener, 5000, &timed_out, &peer);
    if (accepted != plat::kInvalidSocket) seen = plat::AddressText(peer);
    // The accepted socket is closed whether or not the accept worked; seen stays empty when bind,
    // connect or accept fails.
    plat::CloseSocket(accepted);
  }
  close(client);
  return seen;
}

// Runs the whole path: INI keys, LoadIPRestrictions, then the one-argument overload on addresses
// taken from real accepted sockets.
TEST(IsAllowedAddress, RestrictionsOfOrvikIniBySourceAddress) {
  plat::test::ScratchDir scratch;
  setenv("ZINT_DATA_DIR", scratch.path().c_str(), 1);
  const std::string ini = scratch / "ORVIK.INI";
  // Points the INI reader at the scratch file so the [IPRestrictions] keys written below are the
  // ones loaded.
  pradlo::SMSIniSetFilename(ini);
  ASSERT_TRUE(pradlo::IniWriteString(ini, "IPRestrictions", "Allowed1", "127.0.0.*"));
  ASSERT_TRUE(pradlo::IniWriteString(ini, "IPRestrictions", "Blocked1", "127.0.0.3"));
  // The lists are read only here, so every change to the INI below is followed by another load.
  LoadIPRestrictions();

  plat::Socket listener = plat::TcpListen(0x0100007F, 0, 5);
  ASSERT_NE(listener, plat::kInvalidSocket);
  // The listener's bound port is read back, so each connection targets this listener.
  uint16_t port = plat::LocalPort(listener);
  struct Case {
    const char* source;
    bool allowed;
  };
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"127.0.0.2", true}, Case{"127.0.0.3", false}}) {
    std::string peer = PeerSeenFrom(listener, port, c.source);
    // Confirms the bind took effect, so the rule is tested on the intended address.
    ASSERT_EQ(peer, c.source);
    EXPECT_EQ(IsAllowedAddress(peer), c.allowed) << peer;
  }

  ASSERT_TRUE(pradlo::IniWriteString(ini, "IPRestrictions", "Allowed1", "127.0.0.2"));
  LoadIPRestrictions();
  EXPECT_TRUE(IsAllowedAddress(PeerSeenFrom(listener, port, "127.0.0.2")));
  EXPECT_FALSE(IsAllowedAddress(PeerSeenFrom(listener, port, "127.0.0.4")));
  plat::CloseSocket(listener);

  // With both keys deleted and reloaded, both lists are empty, so any address, even one never seen
  // on a socket, is admitted.
  ASSERT_TRUE(pradlo::IniDeleteKey(ini, "IPRestrictions", "Allowed1"));
  ASSERT_TRUE(pradlo::IniDeleteKey(ini, "IPRestrictions", "Blocked1"));
  LoadIPRestrictions();
  EXPECT_TRUE(IsAllowedAddress("10.9.9.9"));
}

}  // namespace
}  // namespace gw
