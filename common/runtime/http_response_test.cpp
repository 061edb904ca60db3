// Header fields, status lines, chunked framing, and HttpResponseWait on a
// loopback connection (stalled peers, the size limit, head-only reads).
#include "common/runtime/http_response.h"

#include <gtest/gtest.h>

#include <thread>

namespace common {
namespace {

constexpr uint32_t kLoopback = 0x0100007F;

// GetHttpHeaderLength finds the LF at index 16, where 'A' follows, and skips it. It stops at the
// LF at index 22, which is followed by CR LF, and returns 22 + 3 = 25. Without CR the LF LF pair
// gives 20 + 2 = 22; with no blank line the result stays 0.
TEST(HttpHeaders, BlockLengthFieldsAndStatus) {
  EXPECT_EQ(GetHttpHeaderLength("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"), 25u);
  EXPECT_EQ(GetHttpHeaderLength("HTTP/1.1 200 OK\nA: b\n\nbody"), 22u);
  EXPECT_EQ(GetHttpHeaderLength("HTTP/1.1 200 OK\r\nA: b\r\n"), 0u);

  const std::string response =
      "HTTP/1.1 200 OK\r\ncontent-TYPE: \t text/html; charset=x\r\nX-Long: 0123456789\r\n\r\n"
      "Location: http://body/\r\n";
  // The name is matched without regard to case, and the spaces and tab after it are skipped.
  EXPECT_EQ(GetHttpHeader(response, "Content-Type:", 100), "text/html; charset=x");
  // A limit of 5 keeps limit - 1 = 4 characters.
  EXPECT_EQ(GetHttpHeader(response, "X-Long:", 5), "0123");
  // Only the header block is searched once it is complete, so a field in the body is not found.
  EXPECT_EQ(GetHttpHeader(response, "Location:", 100), "");  // only in the body
  // Names are compared only at the start of a line.
  EXPECT_EQ(GetHttpHeader(response, "Type:", 100), "");      // not at a line start

  struct Case {
    const char* line;
    uint16_t status;
  };
  // The "HTTP/" prefix is compared exactly, so lower case fails. A status with no digits, or above
  // 0xFFFF such as 99999, gives 0.
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200}, {"  HTTP/1.0   404 Not Found", 404}, {"HTTP/1.1 100", 100},
      {"http/1.1 200 OK", 0},   {"ICY 200 OK", 0},                   {"HTTP/1.1 OK", 0},
      {"HTTP/1.1 99999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHttpStatusLine(c.line), c.status) << c.line;
}

TEST(HttpChunks, CompleteStripAndErrors) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string body;
    bool complete;
    bool error;
    std::string stripped;
  };
  // A chunk extension after the size is skipped up to its LF, and trailer lines are dropped.
  // Incomplete bodies give false with no error. FFFFFFFFFFFFFFFF fits in 64 bits but exceeds
  // kMaxHttpResponse.
  const Case cases[] = {
      {"5\r\nHello\r\n7;name=value\r\n, world\r\n0\r\n\r\n", true, false, "Hello, world"},
      {"a\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n", true, false, "0123456789"},
      {"", false, false, ""},
      {"5\r\nHel", false, false, ""},
      {"5\r\nHello\r", false, false, ""},
      {"5\r\nHello\r\n0\r\n", false, false, ""},
      {"zz\r\nHello\r\n0\r\n\r\n", true, true, ""},               // not hexadecimal
      {"5\r\nHelloXX0\r\n\r\n", true, true, ""},                  // no CR LF after the data
      {"10000000000000005\r\nHello\r\n", true, true, ""},         // beyond 64 bits
      {"FFFFFFFFFFFFFFFF\r\nHello\r\n", true, true, ""},          // beyond the size limit
  };
  for (const Case& c : cases) {
    std::string response = head + c.body;
    bool error = false;
    EXPECT_EQ(HttpChunkComplete(response, head.size(), error), c.complete) << c.body;
    EXPECT_EQ(error, c.error) << c.body;
    bool strip_error = false;
    EXPECT_EQ(HttpChunkStrip(response, head.size(), strip_error), c.complete) << c.body;
    EXPECT_EQ(strip_error, c.error) << c.body;
    // When the body is incomplete or has an error, HttpChunkStrip must leave the response byte for
    // byte as it was.
    if (c.complete && !c.error) EXPECT_EQ(response, head + c.stripped) << c.body;
    else EXPECT_EQ(response, head + c.body) << c.body;
  }
}

TEST(HttpChunks, TheStartOfABodyThatIsStillArriving) {
  const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string body;
    size_t most;
    std::string start;
  } cases[] = {
      {"5\r\nHello\r\n7;x=y\r\n, world\r\n", 100, "Hello, world"},
      {"5\r\nHello\r\n7\r\n, wo", 100, "Hello, wo"},  // a chunk that has partly come
      {"5\r\nHello\r\n7", 100, "Hello"},                // its size line not ended yet
      {"5\r\nHello\r\n7\r\n, world\r\n", 7, "Hello, "},
      {"5\r\nHello\r\n0\r\n\r\n5\r\nlater", 100, "Hello"},  // ends at the last chunk
      {"zz\r\nHello", 100, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChunkedBodyStart(head + c.body, head.size(), c.most), c.start) << c.body;
  }
}

// Each test gets a connected pair: a listener on port 0, a client connection and an accepted
// server end. The listener is closed at once.
class ResponseWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Socket listener = plat::TcpListen(kLoopback, 0, 1);
    ASSERT_NE(listener, plat::kInvalidSocket);
    client_ = plat::TcpConnect("127.0.0.1", plat::LocalPort(listener), 5000);
    bool timed_out = false;
    server_ = plat::AcceptTimeout(listener, 5000, &timed_out);
    plat::CloseSocket(listener);
    ASSERT_NE(client_, plat::kInvalidSocket);
    ASSERT_NE(server_, plat::kInvalidSocket);
  }
  void TearDown() override {
    plat::CloseSocket(client_);
    plat::CloseSocket(server_);
  }
  void Send(const std::string& data) { ASSERT_TRUE(plat::SendAll(server_, data.data(), data.size())); }

  plat::Socket client_ = plat::kInvalidSocket;
  plat::Socket server_ = plat::kInvalidSocket;
};

// Content-Length promises 10 body bytes but only 3 come, so the 1-second wait runs out. The call
// returns 0 and clears even the earlier "old" contents.
TEST_F(ResponseWaitTest, AStalledPeerEndsInFailure) {
  Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  std::string response = "old";
  EXPECT_EQ(HttpResponseWait(client_, nullptr, response, false, 1), 0u);
  EXPECT_TRUE(response.empty());
}

// With head_only the wait ends at the header block, although the 500 body bytes never arrive.
TEST_F(ResponseWaitTest, HeadOnlyStopsAtTheHeaderBlock) {
  Send("HTTP/1.1 200 Connection established\r\nContent-Length: 500\r\n\r\n");
  std::string response;
  size_t received = HttpResponseWait(client_, nullptr, response, true, 5);
  EXPECT_EQ(received, response.size());
  EXPECT_NE(received, 0u);
  EXPECT_EQ(IsHttpStatusLine(response), 200);
}

// HTTP/1.0 without Content-Length is delimited by the close. The writer sends 65 blocks of 1 MiB,
// past the limit, so the read stops at kMaxHttpResponse + 1 bytes and returns 0.
TEST_F(ResponseWaitTest, AnAnswerPastTheLimitIsRefused) {
  plat::Socket server = server_;
  std::thread writer([server] {
    std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    plat::SendAll(server, head.data(), head.size());
    std::string block(1 << 20, 'x');
    for (size_t sent = 0; sent <= kMaxHttpResponse; sent += block.size()) {
      if (!plat::SendAll(server, block.data(), block.size(), 10000)) return;
    }
  });
  std::string response;
  EXPECT_EQ(HttpResponseWait(client_, nullptr, response, false, 10), 0u);
  EXPECT_TRUE(response.empty());
  // Closing the client makes the writer's SendAll fail so join returns. The reset keeps TearDown
  // from closing it again.
  plat::CloseSocket(client_);
  client_ = plat::kInvalidSocket;
  writer.join();
}

}  // namespace
}  // namespace common
