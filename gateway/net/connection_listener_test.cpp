// The acceptor threads on a real loopback listener: connections held open
// are all served at once, a burst leaves a bounded number of acceptors
// waiting, and closing the listener (with or without the stop flag) ends
// every acceptor.
#include "gateway/net/connection_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "gateway/core/process_state.h"
#include "gateway/core/thread_registry.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace gw {
namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
constexpr char kName[] = "ThreadListenForTestConnections";
// Generous bounds on waits for the other side; never reached when all is well.
constexpr uint32_t kPatienceMs = 20000;

std::atomic<int> g_started{0};
std::atomic<int> g_finished{0};
std::atomic<int> g_wrong_peer{0};

// Says "+" at once, then holds the connection until the client closes it.
void HoldConnection(plat::Socket socket, uint32_t peer_address) {
  ThreadFrame frame("TestConnection");
  if (plat::AddressText(peer_address) != "127.0.0.1") ++g_wrong_peer;
  ++g_started;
  plat::SendAll(socket, "+", 1);
  char byte;
  while (plat::WaitReadable(socket, kPatienceMs) == 1 && plat::Receive(socket, &byte, 1) > 0) {
  }
  plat::CloseSocketGracefully(socket);
  ++g_finished;
}

// Waits until done() holds; false when it never does.
template <typename Done>
bool WaitUntil(Done done) {
  for (uint32_t waited = 0; waited < kPatienceMs; waited += 10) {
    if (done()) return true;
    plat::SleepMs(10);
  }
  return done();
}

size_t WaitingAcceptors() {
  std::vector<std::string> names = RegisteredThreadDescriptions();
  return static_cast<size_t>(std::count(names.begin(), names.end(), std::string(kName)));
}

// True once every acceptor has settled: each live one waits in accept (it
// is registered under kName and is counted busy once) and no connection is
// being served.
bool Settled() { return BusyThreads() == WaitingAcceptors(); }

// Connects and waits for the server's "+"; the client socket, or
// kInvalidSocket when the connection was not served.
plat::Socket ConnectServed(uint16_t port) {
  plat::Socket client = plat::TcpConnect("127.0.0.1", port, kPatienceMs);
  if (client == plat::kInvalidSocket) return client;
  char byte = 0;
  if (plat::WaitReadable(client, kPatienceMs) != 1 || plat::Receive(client, &byte, 1) != 1 ||
      byte != '+') {
    plat::CloseSocket(client);
    return plat::kInvalidSocket;
  }
  return client;
}

class ConnectionListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_started = 0;
    g_finished = 0;
    g_wrong_peer = 0;
    listener_ = plat::TcpListen(kLoopback, 0, 100);
    ASSERT_NE(listener_, plat::kInvalidSocket);
    port_ = plat::LocalPort(listener_);
    first_ = std::thread([this] {
      RunConnectionListener(listener_, kName, "ThreadListenForTestConnections", HoldConnection);
      first_returned_ = true;
    });
  }
  void TearDown() override {
    if (first_.joinable()) {
      plat::CloseSocketGracefully(listener_);
      first_.join();
    }
  }

  plat::Socket listener_ = plat::kInvalidSocket;
  uint16_t port_ = 0;
  std::thread first_;
  std::atomic<bool> first_returned_{false};
};

TEST_F(ConnectionListenerTest, HeldConnectionsAreServedAtOnceAndABurstLeavesFewWaiting) {
  // Each connection is answered while all before it are still held open.
  constexpr int kHeld = 3 * kMaxIdleAcceptors;
  std::vector<plat::Socket> clients;
  for (int i = 0; i < kHeld; ++i) {
    plat::Socket client = ConnectServed(port_);
    ASSERT_NE(client, plat::kInvalidSocket) << "connection " << i << " was not served";
    clients.push_back(client);
  }
  EXPECT_EQ(g_started.load(), kHeld);
  EXPECT_EQ(g_wrong_peer.load(), 0);
  // Some acceptor waits even now.
  EXPECT_TRUE(WaitUntil([] { return WaitingAcceptors() >= 1; }));

  for (plat::Socket client : clients) plat::CloseSocketGracefully(client);
  ASSERT_TRUE(WaitUntil([] { return g_finished.load() == kHeld && Settled(); }));
  EXPECT_GE(WaitingAcceptors(), 1u);
  EXPECT_LE(WaitingAcceptors(), size_t{kMaxIdleAcceptors} + 1);

  // The survivors serve the next round as well.
  for (int i = 0; i < 4; ++i) {
    plat::Socket client = ConnectServed(port_);
    ASSERT_NE(client, plat::kInvalidSocket);
    plat::CloseSocketGracefully(client);
  }

  // Closing the listener, as main does at shutdown, ends every acceptor.
  plat::CloseSocketGracefully(listener_);
  first_.join();
  EXPECT_TRUE(first_returned_.load());
  EXPECT_TRUE(WaitUntil([] { return BusyThreads() == 0; }));
  EXPECT_EQ(WaitingAcceptors(), 0u);
}

TEST(ConnectionListenerStopTest, StopEndsEveryAcceptorOnceItsConnectionEnds) {
  // The stop flag cannot be cleared, so the stop runs in a child; a fresh
  // one (the death test re-runs this program), since a forked copy would
  // inherit the thread pool's list of parked threads without the threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [] {
    plat::Socket listener = plat::TcpListen(kLoopback, 0, 100);
    if (listener == plat::kInvalidSocket) return 1;
    const uint16_t port = plat::LocalPort(listener);
    std::atomic<bool> returned{false};
    std::thread first([&] {
      RunConnectionListener(listener, kName, "ThreadListenForTestConnections", HoldConnection);
      returned = true;
    });
    std::vector<plat::Socket> clients;
    for (int i = 0; i < 4; ++i) {
      plat::Socket client = ConnectServed(port);
      if (client == plat::kInvalidSocket) return 2;
      clients.push_back(client);
    }
    // What main does: the flag, then the listeners are closed.
    SetStopFlag();
    plat::CloseSocketGracefully(listener);
    // The served connections run to their end; then no acceptor is left.
    for (plat::Socket client : clients) plat::CloseSocketGracefully(client);
    first.join();
    if (!returned.load()) return 3;
    if (!WaitUntil([] { return BusyThreads() == 0; })) return 4;
    if (WaitingAcceptors() != 0 || g_finished.load() != 4) return 5;
    return 0;
  };
  // _exit: a failed step may leave threads behind.
  EXPECT_EXIT(_exit(body()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace gw
