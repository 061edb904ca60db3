// Loopback listen, connect, accept, transfer and shutdown.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace plat {
namespace {

// In network order, as every function here expects addresses.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

TEST(SocketTest, ConnectAcceptAndTransfer) {
  // Port 0 lets the kernel choose a free port; LocalPort reads it back.
  Socket listener = TcpListen(kLoopback, 0, 5);
  ASSERT_NE(listener, kInvalidSocket);
  uint16_t port = LocalPort(listener);
  ASSERT_NE(port, 0);

  bool timed_out = false;
  // No client yet, so a 10 ms wait ends as a time-out.
  EXPECT_EQ(AcceptTimeout(listener, 10, &timed_out), kInvalidSocket);
  EXPECT_TRUE(timed_out);

  int err = 0;
  // "localhost" goes through getaddrinfo, unlike the dotted literals in the other tests.
  Socket client = TcpConnect("localhost", port, 5000, &err);
  ASSERT_NE(client, kInvalidSocket) << err;
  uint32_t peer = 0;
  Socket server = AcceptTimeout(listener, 5000, &timed_out, &peer);
  ASSERT_NE(server, kInvalidSocket);
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(AddressText(peer), "127.0.0.1");

  // Nothing has been sent, so a 0 ms wait finds nothing and ReceiveNoWait must report kNothingYet
  // with *got reset from 99.
  EXPECT_EQ(WaitReadable(server, 0), 0);
  char buf[65536];
  size_t got_now = 99;
  EXPECT_EQ(ReceiveNoWait(server, buf, sizeof buf, &got_now), ReceiveStatus::kNothingYet);
  EXPECT_EQ(got_now, 0u);
  // More than a socket buffer holds, so SendAll must wait for room.
  std::string big(4 << 20, 'z');
  // The sender runs on its own thread because it stays blocked until this thread drains the data.
  std::thread sender([&] { EXPECT_TRUE(SendAll(client, big.data(), big.size(), 10000)); });
  std::string got;
  // The loop stops once all 4 MiB arrive or after 10 s of silence, so a lost byte fails the size
  // check instead of hanging.
  while (got.size() < big.size() && WaitReadable(server, 10000) == 1) {
    long n = Receive(server, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  sender.join();
  EXPECT_EQ(got.size(), big.size());

  ASSERT_TRUE(SendAll(server, "ping", 4));
  ASSERT_EQ(WaitReadable(client, 5000), 1);
  // With 4 bytes waiting, a 3-byte buffer takes 3 and the next Receive gets the remaining 1.
  EXPECT_EQ(PendingBytes(client), 4);
  EXPECT_EQ(ReceiveNoWait(client, buf, 3, &got_now), ReceiveStatus::kData);
  EXPECT_EQ(got_now, 3u);
  EXPECT_EQ(Receive(client, buf, sizeof buf), 1);

  ASSERT_TRUE(SendAll(client, "last", 4));
  CloseSocketGracefully(client);
  ASSERT_EQ(WaitReadable(server, 5000), 1);
  // What was sent before the close comes first, then the end.
  EXPECT_EQ(ReceiveNoWait(server, buf, sizeof buf, &got_now), ReceiveStatus::kData);
  EXPECT_EQ(std::string(buf, got_now), "last");
  EXPECT_EQ(ReceiveNoWait(server, buf, sizeof buf, &got_now), ReceiveStatus::kEnd);
  EXPECT_EQ(Receive(server, buf, sizeof buf), 0);  // orderly close
  // Writing to a closed peer fails instead of raising SIGPIPE.
  SendAll(server, "x", 1);
  EXPECT_FALSE(SendAll(server, big.data(), big.size(), 1000));
  CloseSocket(server);
  CloseSocket(listener);
}

TEST(SocketTest, ShutdownWakesABlockedAccept) {
  Socket listener = TcpListen(kLoopback, 0, 5);
  ASSERT_NE(listener, kInvalidSocket);
  std::atomic<bool> returned{false};
  // Starts true so the check below proves AcceptTimeout cleared it.
  bool timed_out = true;
  std::thread acceptor([&] {
    Socket s = AcceptTimeout(listener, 60000, &timed_out);
    EXPECT_EQ(s, kInvalidSocket);
    returned = true;
  });
  // Whether the acceptor is already waiting or not, it must come back at once
  // and not report a time-out.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  CloseSocketGracefully(listener);
  acceptor.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(timed_out);
}

TEST(SocketTest, BlockingAcceptRoundsConnectionsAndShutdown) {
  Socket listener = TcpListen(kLoopback, 0, 5);
  ASSERT_NE(listener, kInvalidSocket);
  // A 20 ms round bounds each AcceptBlocking wait.
  ASSERT_TRUE(PrepareBlockingAccept(listener, 20));
  AcceptStatus status = AcceptStatus::kAccepted;
  // No client is connecting, so the wait ends when the 20 ms round runs out and reports kTimedOut.
  EXPECT_EQ(AcceptBlocking(listener, &status), kInvalidSocket);
  EXPECT_EQ(status, AcceptStatus::kTimedOut);

  Socket client = TcpConnect("127.0.0.1", LocalPort(listener), 5000);
  ASSERT_NE(client, kInvalidSocket);
  uint32_t peer = 0;
  Socket server = AcceptBlocking(listener, &status, &peer);
  ASSERT_NE(server, kInvalidSocket);
  EXPECT_EQ(status, AcceptStatus::kAccepted);
  EXPECT_EQ(AddressText(peer), "127.0.0.1");
  // The listener's round is not passed on to the connection.
  struct timeval limit = {1, 1};
  socklen_t size = sizeof limit;
  ASSERT_EQ(getsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &limit, &size), 0);
  EXPECT_EQ(limit.tv_sec, 0);
  EXPECT_EQ(limit.tv_usec, 0);
  CloseSocket(server);
  CloseSocket(client);

  // Every thread waiting in accept wakes when the listener is shut down.
  ASSERT_TRUE(PrepareBlockingAccept(listener, 0));
  std::atomic<int> closed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      AcceptStatus mine = AcceptStatus::kAccepted;
      if (AcceptBlocking(listener, &mine) == kInvalidSocket && mine == AcceptStatus::kClosed)
        ++closed;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  CloseSocketGracefully(listener);
  for (std::thread& t : waiters) t.join();
  // Each of the three waiters must see kClosed, not just one.
  EXPECT_EQ(closed.load(), 3);
}

TEST(SocketTest, ReconnectKeepsTheDescriptorNumber) {
  Socket listener = TcpListen(kLoopback, 0, 5);
  ASSERT_NE(listener, kInvalidSocket);
  const uint16_t port = LocalPort(listener);
  Socket client = TcpConnect("127.0.0.1", port, 5000);
  ASSERT_NE(client, kInvalidSocket);
  bool timed_out = false;
  Socket first = AcceptTimeout(listener, 5000, &timed_out);
  ASSERT_NE(first, kInvalidSocket);
  // After the server closes, the client reads the end of its first connection.
  CloseSocketGracefully(first);  // the peer is done with this connection
  ASSERT_EQ(WaitReadable(client, 5000), 1);
  char buf[16];
  size_t got = 0;
  EXPECT_EQ(ReceiveNoWait(client, buf, sizeof buf, &got), ReceiveStatus::kEnd);

  // The client's descriptor number now carries a second, fresh connection, which the listener
  // accepts below.
  ASSERT_TRUE(ReconnectSocket(client, kLoopback, port, 5000));
  Socket second = AcceptTimeout(listener, 5000, &timed_out);
  ASSERT_NE(second, kInvalidSocket);
  ASSERT_TRUE(SendAll(client, "again", 5));
  ASSERT_EQ(WaitReadable(second, 5000), 1);
  EXPECT_EQ(Receive(second, buf, sizeof buf), 5);
  CloseSocket(second);
  CloseSocket(listener);

  // Nobody listens any more: the socket is left as it was.
  int err = 0;
  EXPECT_FALSE(ReconnectSocket(client, kLoopback, port, 2000, &err));
  EXPECT_EQ(err, ECONNREFUSED);
  CloseSocket(client);
}

TEST(SocketTest, Failures) {
  const char* stage = nullptr;
  int err = 0;
  Socket a = TcpListen(kLoopback, 0, 5);
  ASSERT_NE(a, kInvalidSocket);
  uint16_t port = LocalPort(a);
  // A second listener on the same port fails at bind.
  EXPECT_EQ(TcpListen(kLoopback, port, 5, &stage, &err), kInvalidSocket);
  EXPECT_STREQ(stage, "bind");
  EXPECT_EQ(err, EADDRINUSE);
  CloseSocket(a);

  // a was closed, so nothing listens on port and the connect is refused.
  EXPECT_EQ(TcpConnect("127.0.0.1", port, 2000, &err), kInvalidSocket);
  EXPECT_EQ(err, ECONNREFUSED);
  // The .invalid domain never resolves; err is not checked here.
  EXPECT_EQ(TcpConnect("no-such-host.invalid", port, 2000, &err), kInvalidSocket);

  Socket u = UdpBind(kLoopback, 0, &err);
  ASSERT_NE(u, kInvalidSocket);
  EXPECT_NE(LocalPort(u), 0);
  CloseSocket(u);
  EXPECT_EQ(AddressText(htonl(0xC0A80001)), "192.168.0.1");
  char byte = 0;
  size_t got = 0;
  // -1 is not an open descriptor, so recv fails and errno is EBADF.
  EXPECT_EQ(ReceiveNoWait(kInvalidSocket, &byte, 1, &got), ReceiveStatus::kFailed);
  EXPECT_EQ(errno, EBADF);
}

TEST(SocketTest, UdpSendToAndSharedSourcePort) {
  int err = 0;
  Socket receiver = UdpBind(kLoopback, 0, &err);
  ASSERT_NE(receiver, kInvalidSocket);
  const uint16_t to = LocalPort(receiver);

  // Two senders hold one source port when both ask for address reuse; a
  // third that does not is refused.
  Socket first = UdpBind(0, 0, &err, true);
  ASSERT_NE(first, kInvalidSocket);
  const uint16_t from = LocalPort(first);
  Socket second = UdpBind(0, from, &err, true);
  ASSERT_NE(second, kInvalidSocket);
  // Without reuse, the bind to the port that is already shared is refused.
  EXPECT_EQ(UdpBind(0, from, &err), kInvalidSocket);
  EXPECT_EQ(err, EADDRINUSE);

  const char payload[] = "\x01\x06push";
  // sizeof payload - 1 leaves out the string's terminating NUL.
  ASSERT_TRUE(UdpSendTo(second, kLoopback, to, payload, sizeof payload - 1, &err)) << err;
  char got[64];
  sockaddr_in peer {};
  socklen_t length = sizeof peer;
  const ssize_t n = recvfrom(receiver, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&peer),
                             &length);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof payload - 1));
  EXPECT_EQ(std::string(got, static_cast<size_t>(n)), std::string(payload, sizeof payload - 1));
  // The datagram's source is the shared port, although it was sent from the second socket.
  EXPECT_EQ(ntohs(peer.sin_port), from);

  // A datagram over the largest UDP payload is refused whole.
  std::vector<char> big(70000, 'x');
  // 70000 bytes is more than any IPv4 UDP datagram can carry, so sendto refuses it and nothing is
  // sent.
  EXPECT_FALSE(UdpSendTo(second, kLoopback, to, big.data(), big.size(), &err));
  EXPECT_EQ(err, EMSGSIZE);
  for (Socket s : {receiver, first, second}) CloseSocket(s);
}

}  // namespace
}  // namespace plat
