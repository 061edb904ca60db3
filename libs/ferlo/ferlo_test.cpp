// libferlo.so over loopback: certificate files, both handshake sides, data
// both ways, pending bytes, a real OpenSSL client, and handshakes that fail.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/ferlo/ferlo_api.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/test_support.h"

namespace {

// Exercises libferlo.so end to end over loopback TCP. SetUp points ZINT_DATA_DIR at a fresh
// scratch directory, initialises the library and opens a listener on a loopback port the system
// picks. Each test writes certificate files there, either with sslGenerateCertificate or with the
// openssl tool, then runs one handshake side on a thread while the main thread or an openssl
// command runs the other. TearDown restores the default handshake timeout and calls sslTermLib, so
// the server context cached from one test's files is not reused by the next.
constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order
// Large enough that the library's error texts arrive whole; SetMessage cuts anything longer to
// size - 1 characters.
constexpr size_t kMessageSize = 2048;

class FerloTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A write to a peer that has closed would otherwise end the whole test process; ignored, the
    // write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);  // as the programs do
    ASSERT_FALSE(scratch_.path().empty());
    setenv("ZINT_DATA_DIR", scratch_.path().c_str(), 1);
    // sslInitLib builds only the client context, so it succeeds before any certificate file
    // exists.
    ASSERT_EQ(sslInitLib(), 1);
    // Port 0 lets the system choose a free port, read back into port_; the backlog of 8 lets
    // TcpConnect complete before AcceptTimeout runs.
    listener_ = plat::TcpListen(kLoopback, 0, 8);
    ASSERT_NE(listener_, plat::kInvalidSocket);
    port_ = plat::LocalPort(listener_);
  }
  void TearDown() override {
    // Zero makes sslSetHandshakeTimeout store the 30000 ms default again.
    sslSetHandshakeTimeout(0);
    sslTermLib();  // forget the server context built from this test's files
    plat::CloseSocket(listener_);
  }

  // Plain concatenation of the directory and the file name.
  std::string Private(const char* name) { return pradlo::GetPrivateDataDirectory() + name; }

  // A connected pair: {client side, accepted server side}.
  std::pair<plat::Socket, plat::Socket> Connect() {
    // Connects first and accepts second on the same thread, which works because the listener's
    // backlog completes the connection. EXPECT rather than ASSERT lets the pair be returned even
    // on failure.
    plat::Socket client = plat::TcpConnect("127.0.0.1", port_, 5000);
    bool timed_out = false;
    plat::Socket server = plat::AcceptTimeout(listener_, 5000, &timed_out);
    EXPECT_NE(client, plat::kInvalidSocket);
    EXPECT_NE(server, plat::kInvalidSocket);
    return {client, server};
  }

  // Reads until count bytes arrived or the session ends.
  static std::string ReadExactly(FerloSession* s, size_t count) {
    std::string got;
    char buffer[4096];
    while (got.size() < count) {
      // Asks for no more than is still missing, so bytes past count stay in the session; n of 0
      // (peer closed) or -1 (error) stops the loop.
      int n = sslRecv(s, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  static std::string Run(const std::vector<std::string>& argv) {
    plat::SpawnResult r = plat::RunProcess(argv, 30000, true);
    // The failure text streams argv[1], so every argv passed here needs at least two entries.
    EXPECT_TRUE(r.started && !r.timed_out && r.exit_code == 0) << argv[0] << " " << argv[1];
    return r.output;
  }

  plat::test::ScratchDir scratch_;
  plat::Socket listener_ = plat::kInvalidSocket;
  uint16_t port_ = 0;
};

TEST_F(FerloTest, GeneratedCertificateIsUsableSelfSignedAndPrivate) {
  char message[kMessageSize];
  // The scratch directory is new, so neither file exists yet.
  EXPECT_EQ(sslServerCertExists(), 0);
  EXPECT_EQ(sslSignedCertExists(), 0);

  for (const char* bad : {"a,IP:1.2.3.4", "../x", "name with blank", "x\r\nCN=y"}) {
    EXPECT_EQ(sslGenerateCertificate(bad, message, sizeof message), 0) << bad;
    EXPECT_NE(std::string(message).find("Invalid certificate name"), std::string::npos);
  }
  // Rejected names must leave no key file behind.
  EXPECT_FALSE(plat::FileExists(Private(FERLO_KEY_FILE)));

  ASSERT_EQ(sslGenerateCertificate("localhost", message, sizeof message), 1) << message;
  EXPECT_EQ(sslServerCertExists(), 1);
  EXPECT_EQ(sslSignedCertExists(), 0);  // self-signed
  // Only the owner may read or write the key file (mode 0600).
  auto perms = std::filesystem::status(Private(FERLO_KEY_FILE)).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The real tool reads what we wrote: subject, one year, the name as SAN.
  std::string text = Run({"openssl", "x509", "-in", Private(FERLO_CERT_FILE), "-noout",
                          "-subject", "-ext", "subjectAltName", "-checkend", "31000000"});
  // -checkend 31000000 seconds is about 359 days, so the zero exit code Run requires shows the
  // certificate is valid for nearly a year.
  EXPECT_NE(text.find("CN = localhost"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:localhost"), std::string::npos) << text;

  // A key that belongs to another certificate makes the pair unusable.
  std::string old_key;
  ASSERT_TRUE(plat::ReadWholeFile(Private(FERLO_KEY_FILE), old_key));
  // Generating again replaces both files; putting the first key back makes the key and certificate
  // mismatch.
  ASSERT_EQ(sslGenerateCertificate("127.0.0.1", message, sizeof message), 1) << message;
  ASSERT_TRUE(plat::WriteWholeFileAtomic(Private(FERLO_KEY_FILE), old_key));
  EXPECT_EQ(sslServerCertExists(), 0);
}

TEST_F(FerloTest, CertificateSignedByAnAuthorityIsReportedAndServed) {
  std::string dir = scratch_.path();
  Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
       "-nodes", "-keyout", dir + "ca.key", "-out", dir + "ca.pem", "-subj", "/CN=Test CA",
       "-days", "2"});
  Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", Private(FERLO_KEY_FILE), "-out", dir + "server.csr", "-subj", "/CN=localhost"});
  Run({"openssl", "x509", "-req", "-in", dir + "server.csr", "-CA", dir + "ca.pem", "-CAkey",
       dir + "ca.key", "-CAcreateserial", "-out", dir + "server.pem", "-days", "2"});
  // The certificate file carries the chain after the server's certificate.
  std::string leaf, ca;
  ASSERT_TRUE(plat::ReadWholeFile(dir + "server.pem", leaf));
  ASSERT_TRUE(plat::ReadWholeFile(dir + "ca.pem", ca));
  // The leaf comes first and the authority after it, which is the order LoadServerPair reads as
  // certificate then chain.
  ASSERT_TRUE(plat::WriteWholeFileAtomic(Private(FERLO_CERT_FILE), leaf + ca));

  EXPECT_EQ(sslServerCertExists(), 1);
  EXPECT_EQ(sslSignedCertExists(), 1);

  // A client that trusts only the authority verifies the served chain.
  std::thread server([&] {
    // Accepts inside the thread because s_client only connects once Run starts it; 20000 ms covers
    // its start-up.
    bool timed_out = false;
    plat::Socket s = plat::AcceptTimeout(listener_, 20000, &timed_out);
    char message[kMessageSize];
    FerloSession* session = sslAcceptSession(s, message, sizeof message);
    EXPECT_NE(session, nullptr) << message;
    sslFreeSession(session);
    plat::CloseSocket(s);
  });
  // -verify_return_error makes s_client stop on a failed verification, and stdin from /dev/null
  // lets it exit after the handshake.
  std::string out = Run({"sh", "-c",
                         "openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                             " -CAfile " + dir + "ca.pem -verify_return_error </dev/null 2>&1"});
  server.join();
  EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
}

TEST_F(FerloTest, SessionCarriesDataBothWaysAndReportsPendingBytes) {
  char message[kMessageSize];
  ASSERT_EQ(sslGenerateCertificate(nullptr, message, sizeof message), 1) << message;
  auto [client_fd, server_fd] = Connect();

  // Far larger than one TLS record, so sslSend must return the full count from a single
  // SSL_write_ex on the blocking socket.
  const std::string big(300000, 'x');
  std::string server_got;
  // server_fd is copied into the capture because a structured binding cannot be captured directly
  // before C++20.
  std::thread server([&, server_fd = server_fd] {
    char text[kMessageSize];
    FerloSession* s = sslAcceptSession(server_fd, text, sizeof text);
    // An ASSERT inside the thread only returns from the lambda, not from the test.
    ASSERT_NE(s, nullptr) << text;
    server_got = ReadExactly(s, 5);
    std::string record(1000, 'r');
    EXPECT_EQ(sslSend(s, record.data(), record.size()), 1000);
    EXPECT_EQ(sslSend(s, big.data(), big.size()), static_cast<int>(big.size()));
    sslFreeSession(s);
    plat::CloseSocket(server_fd);
  });

  FerloSession* c = sslInitSession(client_fd, message, sizeof message);
  ASSERT_NE(c, nullptr) << message;
  EXPECT_EQ(sslSend(c, "hello", 5), 5);
  // A peer that stops reading cannot hold a sender for ever.
  timeval send_limit{};
  socklen_t limit_size = sizeof send_limit;
  ASSERT_EQ(getsockopt(client_fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, &limit_size), 0);
  // kSendLimitMs is 60000 ms, set with plat::SetSendTimeout once the handshake succeeded.
  EXPECT_EQ(send_limit.tv_sec, 60);

  // One record of 1000 bytes read 10 at a time: the rest waits inside the
  // session, where a poll of the socket cannot see it.
  char small[10];
  ASSERT_EQ(sslRecv(c, small, sizeof small), 10);
  // SSL_pending reports the 990 decrypted bytes left from the 1000-byte record.
  EXPECT_EQ(sslDataPending(c), 990);
  EXPECT_EQ(ReadExactly(c, 990), std::string(990, 'r'));
  EXPECT_EQ(ReadExactly(c, big.size()), big);
  // The server's sslFreeSession sent a close notification, which SSL_read_ex reports as
  // SSL_ERROR_ZERO_RETURN and sslRecv as 0.
  EXPECT_EQ(sslRecv(c, small, sizeof small), 0);  // the server closed
  server.join();
  EXPECT_EQ(server_got, "hello");

  sslFreeSession(c);
  plat::CloseSocket(client_fd);
  // Null sessions give -1 before any OpenSSL call.
  EXPECT_EQ(sslDataPending(nullptr), -1);
  EXPECT_EQ(sslSend(nullptr, "x", 1), -1);
}

TEST_F(FerloTest, OpenSslClientTalksToAcceptedSession) {
  char message[kMessageSize];
  ASSERT_EQ(sslGenerateCertificate("localhost", message, sizeof message), 1) << message;
  std::string server_got;
  std::thread server([&] {
    bool timed_out = false;
    plat::Socket s = plat::AcceptTimeout(listener_, 20000, &timed_out);
    char text[kMessageSize];
    FerloSession* session = sslAcceptSession(s, text, sizeof text);
    ASSERT_NE(session, nullptr) << text;
    server_got = ReadExactly(session, 5);
    sslSend(session, "pong\n", 5);
    sslFreeSession(session);
    plat::CloseSocket(s);
  });
  // -quiet prints only application data and keeps reading after stdin ends, so "pong\n" arrives
  // before the server closes.
  std::string out = Run({"sh", "-c",
                         "printf 'ping\\n' | openssl s_client -quiet -connect 127.0.0.1:" +
                             std::to_string(port_) + " 2>/dev/null"});
  server.join();
  EXPECT_EQ(server_got, "ping\n");
  EXPECT_EQ(out, "pong\n");
}

// A failed handshake names its reason and leaves the socket to the caller,
// open and blocking.
TEST_F(FerloTest, FailedHandshakesReportAndKeepTheSocket) {
  char message[kMessageSize];
  ASSERT_EQ(sslGenerateCertificate("localhost", message, sizeof message), 1) << message;
  // 300 ms keeps the two silent-peer cases short.
  sslSetHandshakeTimeout(300);

  struct Case {
    const char* what;
    bool server_side;        // the side under test runs the handshake
    const char* peer_sends;  // plain text from the other side, or nothing
    const char* reason;
  };
  const Case cases[] = {
      {"plain-text client", true, "GET / HTTP/1.0\r\n\r\n", "handshake failed"},
      {"silent client", true, nullptr, "timed out"},
      {"plain-text server", false, "220 ready\r\n", "handshake failed"},
      {"silent server", false, nullptr, "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [client_fd, server_fd] = Connect();
    plat::Socket mine = c.server_side ? server_fd : client_fd;
    plat::Socket peer = c.server_side ? client_fd : server_fd;
    if (c.peer_sends != nullptr) {
      // Sent before the handshake starts, so the side under test reads non-TLS bytes as its first
      // input.
      ASSERT_TRUE(plat::SendAll(peer, c.peer_sends, strlen(c.peer_sends)));
    }
    FerloSession* s = c.server_side ? sslAcceptSession(mine, message, sizeof message)
                                    : sslInitSession(mine, message, sizeof message);
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(std::string(message).find(c.reason), std::string::npos) << message;
    // Still ours, and blocking again: a plain send arrives.
    EXPECT_EQ(fcntl(mine, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(plat::SendAll(mine, "still here", 10));
    // WaitReadable returns 1 when the peer has data to read.
    EXPECT_EQ(plat::WaitReadable(peer, 5000), 1);
    plat::CloseSocket(client_fd);
    plat::CloseSocket(server_fd);
  }
}

TEST_F(FerloTest, AcceptWithoutCertificateOrSocketFails) {
  char message[kMessageSize];
  // A negative socket is refused before any context is acquired.
  EXPECT_EQ(sslAcceptSession(-1, message, sizeof message), nullptr);
  EXPECT_NE(std::string(message).find("invalid socket"), std::string::npos) << message;
  auto [client_fd, server_fd] = Connect();
  // This test writes no certificate files, so AcquireServerContext fails and the message names the
  // certificate file.
  EXPECT_EQ(sslAcceptSession(server_fd, message, sizeof message), nullptr);
  EXPECT_NE(std::string(message).find(FERLO_CERT_FILE), std::string::npos) << message;
  // A tiny message buffer is cut, never overrun.
  char tiny[8];
  EXPECT_EQ(sslAcceptSession(server_fd, tiny, sizeof tiny), nullptr);
  // Eight bytes take seven characters and the terminating NUL.
  EXPECT_EQ(strlen(tiny), sizeof tiny - 1);
  plat::CloseSocket(client_fd);
  plat::CloseSocket(server_fd);
}

}  // namespace
