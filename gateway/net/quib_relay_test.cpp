// The relay client against an in-process loopback peer: where it connects
// from QUIB.INI, the exact request it sends, and how it reads the answer.
#include "gateway/net/quib_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "libs/pradlo/pradlo.h"
#include "platform/socket.h"
#include "platform/test_support.h"

namespace gw {
namespace {

// Milliseconds ServeOnce waits for the client's connection and for each later read.
constexpr uint32_t kPatienceMs = 20000;

// Each test gets a fresh scratch directory, and QUIB.INI is read from it.
class QuibRelayTest : public ::testing::Test {
 protected:
  // Points the relay's INI reader at the fixture's file before any test body runs.
  void SetUp() override { pradlo::QuibIniSetFilename(dir_ / "QUIB.INI"); }
  void WriteIni(const std::string& body) {
    // The whole file is rewritten each time, so no key carries over from an earlier case.
    std::ofstream(dir_ / "QUIB.INI", std::ios::trunc) << "[QUIB]\n" << body;
  }
  plat::test::ScratchDir dir_;
};

// In these cases the built-in default port is 8080, and IPAddress falls back to 127.0.0.1.
TEST_F(QuibRelayTest, WebAddressFromSettings) {
  struct Case {
    const char* ini;
    const char* host;
    uint16_t port;
    uint16_t public_port;  // handsets are sent to the fixed port, never the dynamic one
  } cases[] = {
      {"", "127.0.0.1", 8080, 8080},
      {"WebPort=0\n", "127.0.0.1", 8080, 8080},
      {"WebPort=9001\n", "127.0.0.1", 9001, 9001},
      {"WebPort=9001\nWebPortDynamic=0\n", "127.0.0.1", 9001, 9001},
      {"WebPort=9001\nWebPortDynamic=9002\nIPAddress=10.1.2.3\n", "10.1.2.3", 9002, 9001},
      {"WebPort=70000\n", "127.0.0.1", 8080, 8080},
  };
  // Each case writes a new file and reads the settings back through both public functions.
  for (const Case& c : cases) {
    WriteIni(c.ini);
    QuibAddress address = QuibWebAddress();
    EXPECT_EQ(address.host, c.host) << c.ini;
    EXPECT_EQ(address.port, c.port) << c.ini;
    EXPECT_EQ(QuibPublicWebPort(), c.public_port) << c.ini;
  }
}

// Accepts one connection, keeps what arrives until the request's body is
// complete, answers with reply and closes.
std::string ServeOnce(plat::Socket listener, const std::string& reply) {
  bool timed_out = false;
  plat::Socket socket = plat::AcceptTimeout(listener, kPatienceMs, &timed_out);
  if (socket == plat::kInvalidSocket) return "";
  std::string request;
  char buffer[4096];
  for (;;) {
    // Reading goes on until the header block has ended and the body named by Content-length is
    // complete.
    size_t end = request.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t at = request.find("Content-length: ");
      // 16 is the length of "Content-length: ", the exact spelling PostToQuib writes; a request
      // without that header is taken to have no body.
      size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
      // For example, with the header block ending at index 70 and a length of 4, it stops once 78
      // bytes have arrived.
      if (request.size() >= end + 4 + length) break;
    }
    // A wait that is not 1 (timeout or error) stops reading and still sends the reply.
    if (plat::WaitReadable(socket, kPatienceMs) != 1) break;
    long got = plat::Receive(socket, buffer, sizeof buffer);
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  plat::SendAll(socket, reply.data(), reply.size());
  // The graceful close lets the client see the end of the stream after the reply.
  plat::CloseSocketGracefully(socket);
  return request;
}

TEST_F(QuibRelayTest, PostsAndReadsTheStatus) {
  // One listener serves every case in turn; each ServeOnce accepts a single connection from it.
  plat::Socket listener = plat::TcpListen(htonl(INADDR_LOOPBACK), 0, 5);
  ASSERT_NE(listener, plat::kInvalidSocket);
  // WebPort is set to a port nobody listens on, so the exchange only works if WebPortDynamic takes
  // precedence.
  WriteIni("WebPort=1\nWebPortDynamic=" + std::to_string(plat::LocalPort(listener)) + "\n");

  struct Case {
    std::string answer;
    // The third answer has a status line without a code: it must still count as answered, with
    // status 0.
    unsigned status;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", 200},
      {"HTTP/1.1 500 Internal Error\r\nContent-Length: 0\r\n\r\n", 500},
      {"HTTP/1.0 OK\r\nContent-Length: 0\r\n\r\n", 0},
  };
  // The explicit length keeps the zero octet inside the string, so the test checks that the body
  // and its Content-length are sent byte for byte.
  const std::string body("\x8c\x80\x00\x01", 4);
  for (const Case& c : cases) {
    std::string request;
    // request is written by the server thread and read only after join.
    std::thread server([&] { request = ServeOnce(listener, c.answer); });
    QuibReply reply = PostToQuib("/localSystem=yoln?SENDER=Shop", "application/vnd.wap.mms-message",
                                 body, 20);
    server.join();
    EXPECT_EQ(request,
              "POST /localSystem=yoln?SENDER=Shop HTTP/1.0\r\n"
              "Content-type: application/vnd.wap.mms-message\r\n"
              "Content-length: 4\r\n\r\n" + body);
    EXPECT_TRUE(reply.answered);
    EXPECT_EQ(reply.status, c.status) << c.answer;
    EXPECT_EQ(reply.response, c.answer);
  }

  // Nobody listening: not answered.
  uint16_t port = plat::LocalPort(listener);
  plat::CloseSocket(listener);
  WriteIni("WebPort=" + std::to_string(port) + "\n");
  // With no listener, ConnectToHost fails and the reply keeps its defaults.
  QuibReply reply = PostToQuib("/x", "text/plain", "", 5);
  EXPECT_FALSE(reply.answered);
  EXPECT_EQ(reply.status, 0u);
}

}  // namespace
}  // namespace gw
