// The relay's client side: the three keep-alive pools (first in, first out,
// separate, closed at shutdown) with RetrieveURL against
// tools/http_test_server.py, https to openssl s_server through a CONNECT
// tunnel of tinyproxy, and HttpReceiveContent on short bodies.
#include "relay/net/http_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/http/test_http_server.h"
#include "common/runtime/library_binding.h"
#include "common/runtime/sockets.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/test_support.h"
#include "platform/thread.h"

namespace relay {
namespace {

using common::test::Recorded;
using common::test::TestServer;

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, network order

class RelayClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SIGPIPE is ignored so that writing to a peer that has closed fails with an error instead of
    // ending the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // The 1 overwrites any ZINT_DATA_DIR already set, pointing it at this test's scratch
    // directory.
    setenv("ZINT_DATA_DIR", scratch_.path().c_str(), 1);
  }
  void TearDown() override { server_.Stop(); }

  plat::test::ScratchDir scratch_;
  TestServer server_;
};

TEST_F(RelayClientTest, PoolsAreFirstInFirstOutSeparateAndClosedAtShutdown) {
  server_.Start(scratch_.path(), false);
  ASSERT_NE(server_.port(), 0);
  const std::string url = server_.Url("/keep");
  const std::string key = KeepAliveKeyForUrl(url, "");

  // Three kept connections, each after one request of its own.
  std::vector<uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    KeepAliveConnection kept;
    HttpFetch fetch;
    // Passing &kept keeps the connection open after the request, ready to be pooled.
    ASSERT_TRUE(RetrieveURL(url, "", fetch, 0, false, &kept, 10));
    ASSERT_TRUE(kept.IsOpen());
    ports.push_back(server_.Requests().back().client_port);
    // The first two go to SMS accounting and the third to MMS routing, so those pools hold 2 and
    // 1.
    ReleaseKeepAlive(i < 2 ? KeepAlivePoolKind::kSmsAccounting : KeepAlivePoolKind::kMmsRouting,
                     kept);
    // Release empties the caller's record, whether the connection was pooled or closed.
    EXPECT_FALSE(kept.IsOpen());
  }
  EXPECT_EQ(KeepAlivePoolSize(KeepAlivePoolKind::kSmsAccounting), 2u);
  EXPECT_EQ(KeepAlivePoolSize(KeepAlivePoolKind::kMmsRouting), 1u);

  // The oldest first; another pool's connection is never handed out.
  KeepAliveConnection taken;
  // MMS accounting holds nothing, even though the same key sits in the other two pools.
  EXPECT_FALSE(GetMmsAccountingKeepAlive(key, taken));
  ASSERT_TRUE(GetSmsAccountingKeepAlive(key, taken));
  HttpFetch fetch;
  ASSERT_TRUE(RetrieveURL(url, "", fetch, 0, false, &taken, 10));
  // The first Get hands out the oldest connection. Releasing it puts it behind the second, so the
  // next Get returns ports[1].
  EXPECT_EQ(server_.Requests().back().client_port, ports[0]);
  ReleaseKeepAlive(KeepAlivePoolKind::kSmsAccounting, taken);
  ASSERT_TRUE(GetSmsAccountingKeepAlive(key, taken));
  ASSERT_TRUE(RetrieveURL(url, "", fetch, 0, false, &taken, 10));
  EXPECT_EQ(server_.Requests().back().client_port, ports[1]);
  ReleaseKeepAlive(KeepAlivePoolKind::kSmsAccounting, taken);
  ASSERT_TRUE(GetMmsRoutingKeepAlive(key, taken));
  ASSERT_TRUE(RetrieveURL(url, "", fetch, 0, false, &taken, 10));
  EXPECT_EQ(server_.Requests().back().client_port, ports[2]);
  ReleaseKeepAlive(KeepAlivePoolKind::kMmsRouting, taken);

  // Shutdown closes all of them: the next request opens a new connection.
  CloseKeepAlivePools();
  for (KeepAlivePoolKind kind : {KeepAlivePoolKind::kSmsAccounting, KeepAlivePoolKind::kMmsAccounting,
                                 KeepAlivePoolKind::kMmsRouting}) {
    EXPECT_EQ(KeepAlivePoolSize(kind), 0u);
  }
  EXPECT_FALSE(GetSmsAccountingKeepAlive(key, taken));
}

// /keep-then-drop leaves the connection pooled but closed by the server. Three requests reach the
// server: the first, the reuse on the same client port, and a single retry on a new port with
// identical bytes.
TEST_F(RelayClientTest, AKeptConnectionTheServerDroppedCostsOneRetry) {
  server_.Start(scratch_.path(), false);
  KeepAliveConnection kept;
  HttpFetch fetch;
  ASSERT_TRUE(RetrieveURL(server_.Url("/keep-then-drop"), "", fetch, 0, false, &kept, 10));
  ReleaseKeepAlive(KeepAlivePoolKind::kMmsAccounting, kept);
  ASSERT_TRUE(GetMmsAccountingKeepAlive(KeepAliveKeyForUrl(server_.Url("/keep"), ""), kept));
  ASSERT_TRUE(RetrieveURL(server_.Url("/keep"), "", fetch, 0, false, &kept, 10));
  std::vector<Recorded> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].client_port, requests[0].client_port);  // the dropped one
  EXPECT_NE(requests[2].client_port, requests[0].client_port);  // the one retry
  EXPECT_EQ(requests[2].bytes, requests[1].bytes);
  // This connection was never released to a pool, so it is closed directly.
  common::CloseKeepAlive(kept);
}

// tinyproxy in the foreground on a free port, allowed to tunnel to one port.
class Tinyproxy {
 public:
  // Listening on port 0 finds a free port, and the probe is closed so tinyproxy can bind it. Only
  // loopback clients are allowed, and ConnectPort limits CONNECT to connect_port. directory is
  // joined to file names with no separator added.
  Tinyproxy(const std::string& directory, uint16_t connect_port) : directory_(directory) {
    plat::Socket probe = plat::TcpListen(kLoopback, 0, 1);
    port_ = plat::LocalPort(probe);
    plat::CloseSocket(probe);
    std::ofstream(directory + "tinyproxy.conf")
        << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n"
        << "ConnectPort " << connect_port << "\nLogFile \"" << directory
        << "tinyproxy.log\"\nLogLevel Info\n";
    // The shell writes its own pid, then exec replaces it with tinyproxy, so the pid file names
    // tinyproxy. -d keeps it in the foreground so RunProcess waits for it.
    const std::string script = "echo $$ > '" + directory + "tinyproxy.pid'; exec tinyproxy -d -c '" +
                               directory + "tinyproxy.conf'";
    // RunProcess blocks until tinyproxy exits, so it runs on its own thread.
    thread_ = std::thread([script] { plat::RunProcess({"/bin/sh", "-c", script}, 300000, false); });
    // Ready once it accepts connections.
    for (int i = 0; i < 600 && !ready_; ++i) {
      plat::Socket s = plat::TcpConnect("127.0.0.1", port_, 1000);
      ready_ = s != plat::kInvalidSocket;
      plat::CloseSocket(s);
      if (!ready_) plat::SleepMs(50);
    }
  }
  // SIGTERM ends tinyproxy, which lets RunProcess return so the thread can be joined.
  ~Tinyproxy() {
    std::string pid = common::test::ReadFile(directory_ + "tinyproxy.pid");
    if (!pid.empty()) kill(std::stoi(pid), SIGTERM);
    thread_.join();
  }
  bool ready() const { return ready_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Log() const { return common::test::ReadFile(directory_ + "tinyproxy.log"); }

 private:
  std::string directory_;
  uint16_t port_ = 0;
  bool ready_ = false;
  std::thread thread_;
};

// s_server behind tinyproxy (the direct https fetch is common's test).
TEST_F(RelayClientTest, HttpsThroughATinyproxyTunnel) {
  ASSERT_TRUE(common::SslAvailable()) << "libferlo.so not found beside the test";
  // true also starts the TLS listener whose port the proxy is allowed to tunnel to.
  server_.Start(scratch_.path(), true);
  ASSERT_NE(server_.tls_port(), 0);
  const std::string tls_port = std::to_string(server_.tls_port());
  Tinyproxy proxy(scratch_.path(), server_.tls_port());
  ASSERT_TRUE(proxy.ready());
  HttpFetch fetch;
  // An https URL with a proxy goes through a CONNECT tunnel, and the proxy log must show that
  // CONNECT line.
  ASSERT_TRUE(RetrieveURL("https://localhost:" + tls_port + "/hello.txt", proxy.address(), fetch, 0,
                          false, nullptr, 20));
  EXPECT_EQ(fetch.response.substr(fetch.header_length), "secure hello");
  EXPECT_NE(proxy.Log().find("CONNECT localhost:" + tls_port), std::string::npos) << proxy.Log();
  // A tunnel to a port the proxy does not allow fails, and says so.
  EXPECT_FALSE(RetrieveURL("https://localhost:" + std::to_string(server_.port()) + "/", proxy.address(),
                           fetch, 0, false, nullptr, 20));
}

TEST_F(RelayClientTest, HttpReceiveContentFailsOnAShortBody) {
  struct Case {
    std::string sent;
    bool ok;
  };
  // The cases cover an exact Content-Length, which must pass and return the header and body
  // unchanged; a body shorter than announced; no length, where the message ends when the peer
  // closes; and a header cut off.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhello", false},
      {"HTTP/1.0 200 OK\r\n\r\nuntil the end", true},
      {"HTTP/1.1 200 OK\r\nContent-Len", false},
  };
  for (const Case& c : cases) {
    plat::Socket listener = plat::TcpListen(kLoopback, 0, 1);
    ASSERT_NE(listener, plat::kInvalidSocket);
    // The peer sends the whole text and then closes, which is what ends the case without a
    // Content-Length.
    std::thread peer([&] {
      bool timed_out = false;
      plat::Socket s = plat::AcceptTimeout(listener, 10000, &timed_out);
      common::SendData(s, nullptr, c.sent);
      plat::CloseSocket(s);
    });
    // The listener is already listening, so this connect does not wait for the peer thread's
    // accept.
    plat::Socket s = plat::TcpConnect("127.0.0.1", plat::LocalPort(listener), 5000);
    std::string content;
    EXPECT_EQ(HttpReceiveContent(s, content), c.ok) << c.sent;
    if (c.ok) {
      EXPECT_EQ(content, c.sent);
    }
    peer.join();
    plat::CloseSocket(s);
    plat::CloseSocket(listener);
  }
}

}  // namespace
}  // namespace relay
