// Reading a request from a real loopback connection: a request that comes
// in several pieces, with pauses between them, is read whole; one that ends
// early is not.
#include "gateway/submit/web/web_io.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gateway/core/services_test_env.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, network order

class WebIoTest : public test::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    listener_ = plat::TcpListen(kLoopback, 0, 5);
    ASSERT_NE(listener_, plat::kInvalidSocket);
  }
  void TearDown() override {
    plat::CloseSocket(listener_);
    ServicesTest::TearDown();
  }

  // A client sends pieces (pausing between them so that each is a segment of
  // its own), then closes when close_after; ProcessRead reads the server side.
  bool ReadFrom(const std::vector<std::string>& pieces, bool close_after, std::string& request) {
    const uint16_t port = plat::LocalPort(listener_);
    std::thread client([&] {
      plat::Socket s = plat::TcpConnect("127.0.0.1", port, 5000);
      for (const std::string& piece : pieces) {
        plat::SendAll(s, piece.data(), piece.size());
        plat::SleepMs(30);
      }
      if (close_after) {
        plat::CloseSocket(s);
        return;
      }
      // Waits for the server's end before closing, as a client awaiting its
      // reply does.
      char byte;
      plat::WaitReadable(s, 10000);
      plat::Receive(s, &byte, 1);
      plat::CloseSocket(s);
    });
    bool timed_out = false;
    plat::Socket server = plat::AcceptTimeout(listener_, 5000, &timed_out);
    common::RequestShare share;
    bool complete = server != plat::kInvalidSocket && ProcessRead(server, nullptr, request, share);
    plat::CloseSocket(server);
    client.join();
    return complete;
  }

  plat::Socket listener_ = plat::kInvalidSocket;
};

TEST_F(WebIoTest, ARequestInPiecesIsReadWhole) {
  const std::string body(300 * 1024, 'b');  // past the sizes read on the stack
  struct Case {
    std::vector<std::string> pieces;
  } cases[] = {
      {{"GET /?PhoneNumber=1", "&Text=x HTTP/1.0\r\n", "Host: h\r\n", "\r\n"}},
      {{"POST / HTTP/1.0\r\nContent-Length: 14\r\n\r\nText", "=a&Phone=1"}},
      {{"POST / HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n",
        body.substr(0, 1000), body.substr(1000, 100000), body.substr(101000)}},
  };
  for (const Case& c : cases) {
    std::string whole;
    for (const std::string& piece : c.pieces) whole += piece;
    std::string request;
    EXPECT_TRUE(ReadFrom(c.pieces, false, request)) << c.pieces[0];
    EXPECT_EQ(request, whole) << c.pieces[0];
  }
}

TEST_F(WebIoTest, BytesBehindTheAnnouncedBodyAreDropped) {
  std::string request;
  EXPECT_TRUE(ReadFrom({"POST / HTTP/1.0\r\nContent-Length: 11\r\n\r\nText", "=a&Phone=1"},
                       false, request));
  EXPECT_EQ(request, "POST / HTTP/1.0\r\nContent-Length: 11\r\n\r\nText=a&Phon");
  EXPECT_TRUE(ReadFrom({"GET /?a=1 HTTP/1.0\r\n\r\nGET /?b=2 HTTP/1.0\r\n\r\n"}, false,
                       request));
  EXPECT_EQ(request, "GET /?a=1 HTTP/1.0\r\n\r\n");
}

TEST_F(WebIoTest, ARequestCutShortByTheClientIsIncomplete) {
  std::string request;
  EXPECT_FALSE(ReadFrom({"POST / HTTP/1.0\r\nContent-Length: 20\r\n\r\n", "Text=a"}, true,
                        request));
  EXPECT_EQ(request, "POST / HTTP/1.0\r\nContent-Length: 20\r\n\r\nText=a");
  EXPECT_FALSE(ReadFrom({}, true, request));
  EXPECT_EQ(request, "");
}

}  // namespace
}  // namespace gw
