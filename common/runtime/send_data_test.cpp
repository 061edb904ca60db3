// SendData, on a plain socket and through a libferlo.so session.
#include "common/runtime/sockets.h"

#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/runtime/library_binding.h"
#include "platform/console.h"
#include "platform/socket.h"
#include "platform/test_support.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order

// Each test gets a connected loopback pair. The listener binds port 0 to take any free port and is
// closed once the one connection is accepted.
class SendDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With SIGPIPE ignored, a send to a closed peer returns an error instead of ending the test
    // process, which FailureIsLoggedAndReported depends on.
    std::signal(SIGPIPE, SIG_IGN);
    plat::Socket listener = plat::TcpListen(kLoopback, 0, 4);
    ASSERT_NE(listener, plat::kInvalidSocket);
    // The connect is made before the accept; the listen backlog holds the connection until
    // AcceptTimeout takes it.
    sender_ = plat::TcpConnect("127.0.0.1", plat::LocalPort(listener), 5000);
    bool timed_out = false;
    receiver_ = plat::AcceptTimeout(listener, 5000, &timed_out);
    plat::CloseSocket(listener);
    ASSERT_NE(sender_, plat::kInvalidSocket);
    ASSERT_NE(receiver_, plat::kInvalidSocket);
  }
  void TearDown() override {
    plat::CloseSocket(sender_);
    plat::CloseSocket(receiver_);
  }
  plat::Socket sender_ = plat::kInvalidSocket;
  plat::Socket receiver_ = plat::kInvalidSocket;
};

// Larger than any socket buffer, so a single send cannot take it all.
const std::string& BigPayload() {
  // Built once, 8 << 20 bytes. The varied bytes make a dropped, repeated or reordered chunk fail
  // the comparison.
  static const std::string data = [] {
    std::string d(8 << 20, '\0');
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(i * 7 + i / 251);
    return d;
  }();
  return data;
}

TEST_F(SendDataTest, PlainSocketSendsEverything) {
  std::string got;
  // The reader drains the data at the same time as the send; without it the sender would block
  // once the socket buffers fill.
  std::thread reader([&] {
    char buffer[65536];
    long n;
    while ((n = plat::Receive(receiver_, buffer, sizeof buffer)) > 0) got.append(buffer, n);
  });
  EXPECT_TRUE(common::SendData(sender_, nullptr, BigPayload()));
  // The graceful close makes the reader's Receive return 0 and end its loop.
  plat::CloseSocketGracefully(sender_);
  sender_ = plat::kInvalidSocket;
  reader.join();
  EXPECT_TRUE(got == BigPayload()) << got.size() << " bytes arrived";
}

TEST_F(SendDataTest, FailureIsLoggedAndReported) {
  // With the peer closed, the large send fails once the connection is reset.
  plat::CloseSocket(receiver_);
  receiver_ = plat::kInvalidSocket;
  testing::internal::CaptureStderr();
  bool sent = common::SendData(sender_, nullptr, BigPayload());
  plat::FlushStandardError();  // the echo is buffered; it must reach the capture
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(sent);
  EXPECT_NE(err.find("SendData: Error on send data"), std::string::npos) << err;
}

TEST_F(SendDataTest, SslSessionSendsEverything) {
  plat::test::ScratchDir scratch;
  // A scratch data directory gives the generated certificate a place to be written.
  setenv("ZINT_DATA_DIR", scratch.path().c_str(), 1);
  ASSERT_TRUE(common::SslAvailable()) << "libferlo.so not found beside the test";
  const common::SslApi* ssl = common::Ssl();
  char message[2048];
  ASSERT_EQ(ssl->sslGenerateCertificate("localhost", message, sizeof message), 1) << message;

  std::string got;
  std::thread reader([&] {
    char text[2048];
    FerloSession* s = ssl->sslAcceptSession(receiver_, text, sizeof text);
    ASSERT_NE(s, nullptr) << text;
    char buffer[65536];
    int n;
    // The reader stops at the full length instead of waiting for the peer to close, then frees its
    // session, which closes its side.
    while (got.size() < BigPayload().size() &&
           (n = ssl->sslRecv(s, buffer, sizeof buffer)) > 0) {
      got.append(buffer, n);
    }
    ssl->sslFreeSession(s);
  });
  FerloSession* session = ssl->sslInitSession(sender_, message, sizeof message);
  ASSERT_NE(session, nullptr) << message;
  EXPECT_TRUE(common::SendData(sender_, session, BigPayload()));
  // Wait for the reader's close: closing a socket with unread input (the
  // server's session tickets) would reset the connection under the data.
  char rest[256];
  // 0 means the reader has closed its session, so all the data was taken before the socket closes.
  EXPECT_EQ(ssl->sslRecv(session, rest, sizeof rest), 0);
  ssl->sslFreeSession(session);
  plat::CloseSocketGracefully(sender_);
  sender_ = plat::kInvalidSocket;
  reader.join();
  EXPECT_TRUE(got == BigPayload()) << got.size() << " bytes arrived";
}

}  // namespace
