// The relay's request reader on a loopback listener, with curl, nc, Python's
// http.client and openssl s_client as clients: pipelined requests and the
// carry-over, chunked uploads, refused lengths and caps, TLS through ferlo,
// and Basic credentials.
#include "relay/net/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/digest/base64.h"
#include "common/runtime/library_binding.h"
#include "common/runtime/sockets.h"
#include "common/strings/log.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/test_support.h"
#include "relay/core/settings.h"

namespace relay {
namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, network order
// Content-Length together with Connection: close lets curl and Python print exactly "ok" and then
// finish.
constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// Guards g_log, because the log sink and the test thread can both touch it.
std::mutex g_log_lock;
std::string g_log;

void CaptureLog(const char* tag, const char* text) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  g_log += std::string(tag) + ": " + text + "\n";
}

// The chunk-size line of a chunked body, in lowercase hex with no prefix.
std::string Hex(size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

class RelayReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ignores SIGPIPE, so a send to a client that has already gone fails instead of ending the
    // test process. The settings are reset to their defaults, so every test starts with no message
    // size limit.
    std::signal(SIGPIPE, SIG_IGN);
    SetRelaySettings(RelaySettings());
    {
      std::lock_guard<std::mutex> hold(g_log_lock);
      g_log.clear();
    }
    common::SetLogSink(CaptureLog);
    // Port 0 lets the system choose a free port; port_ keeps it as text for the client command
    // lines.
    listener_ = plat::TcpListen(kLoopback, 0, 5);
    ASSERT_NE(listener_, plat::kInvalidSocket);
    port_ = std::to_string(plat::LocalPort(listener_));
  }
  void TearDown() override {
    // Joins the client first, so no thread still uses the listener or the members when they are
    // torn down. Then the log sink and the default settings are restored for the next test.
    if (client_.joinable()) client_.join();
    plat::CloseSocket(listener_);
    common::SetLogSink(nullptr);
    SetRelaySettings(RelaySettings());
  }

  std::string Log() {
    std::lock_guard<std::mutex> hold(g_log_lock);
    return g_log;
  }

  // Runs a client program in a thread of its own; its output in output_.
  void StartClient(const std::vector<std::string>& argv) {
    // The child is given 60 s, and its output is captured. output_ may only be read after the
    // thread is joined.
    client_ = std::thread([this, argv] { output_ = plat::RunProcess(argv, 60000, true).output; });
  }
  // Sends bytes in one send from a thread of its own, then waits for the
  // server to close; what the server sent is in answer_ once joined.
  void StartRawClient(const std::string& bytes) { StartRawClient(std::vector<std::string>{bytes}); }
  // The same, one send a piece, 20 ms apart.
  void StartRawClient(const std::vector<std::string>& pieces) {
    // Each piece is sent 20 ms after the last, so the server meets them as separate reads. After
    // the last piece the client reads until the server closes or stays silent for 30 s.
    answer_.clear();
    client_ = std::thread([this, pieces] {
      plat::Socket s = plat::TcpConnect("127.0.0.1", plat::LocalPort(listener_), 5000);
      for (const std::string& piece : pieces) {
        plat::SendAll(s, piece.data(), piece.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      char buffer[256];
      long got = 0;
      while (plat::WaitReadable(s, 30000) > 0 && (got = plat::Receive(s, buffer, sizeof buffer)) > 0) {
        answer_.append(buffer, static_cast<size_t>(got));
      }
      plat::CloseSocket(s);
    });
  }
  plat::Socket Accept() {
    bool timed_out = false;
    // Waits up to 30 s and returns kInvalidSocket on time-out, which every test asserts against.
    return plat::AcceptTimeout(listener_, 30000, &timed_out);
  }
  void ReplyAndClose(plat::Socket s) {
    common::SendData(s, nullptr, kReply);
    // Closes gracefully, so the client receives the whole reply before the connection ends.
    plat::CloseSocketGracefully(s);
  }
  std::string Body(const std::string& request) {
    // Everything after the first blank line, or empty when the header block never ended.
    size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
  }

  plat::test::ScratchDir scratch_;
  plat::Socket listener_ = plat::kInvalidSocket;
  std::string port_;
  std::thread client_;
  std::string output_;
  std::string answer_;
};

// The second ProcessRead passes no socket at all. It can therefore succeed only by finding a whole
// request in carry_over. The CR LF left at the front of carry_over is dropped from the request it
// returns.
TEST_F(RelayReaderTest, PipelinedRequestsComeOneByOneTheSecondFromTheCarryOver) {
  // Both requests in one send, with the CR LF some clients put between them.
  StartRawClient("GET /a HTTP/1.1\r\nHost: h\r\n\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n");
  plat::Socket s = Accept();
  ASSERT_NE(s, plat::kInvalidSocket);
  std::string request;
  std::string carry_over;
  ASSERT_TRUE(ProcessRead(s, nullptr, request, carry_over));
  EXPECT_EQ(request, "GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(carry_over, "\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n");
  // No socket at all: the second request can only come from the carry-over.
  ASSERT_TRUE(ProcessRead(plat::kInvalidSocket, nullptr, request, carry_over));
  EXPECT_EQ(request, "GET /b HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(carry_over.empty());
  EXPECT_NE(Log().find("bytes read from HTTP proxy socket pipeline"), std::string::npos);
  ReplyAndClose(s);
}

TEST_F(RelayReaderTest, NcPipelinesAPostBehindAGet) {
  // nc -N shuts down its sending side at the end of stdin. The POST may come from the carry-over
  // or from a later read, and both must yield the same request.
  const std::string script =
      "printf 'GET /x HTTP/1.1\\r\\nHost: h\\r\\n\\r\\nPOST /y HTTP/1.1\\r\\nContent-Length: 3\\r\\n"
      "\\r\\nabc' | nc -N 127.0.0.1 " + port_;
  StartClient({"/bin/sh", "-c", script});
  plat::Socket s = Accept();
  ASSERT_NE(s, plat::kInvalidSocket);
  std::string request;
  std::string carry_over;
  ASSERT_TRUE(ProcessRead(s, nullptr, request, carry_over));
  EXPECT_EQ(request, "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(ProcessRead(s, nullptr, request, carry_over));
  EXPECT_EQ(request, "POST /y HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  ReplyAndClose(s);
}

TEST_F(RelayReaderTest, ABodyInPiecesPastTheFirstReadEndsAtItsLengthAndKeepsWhatFollows) {
  // An upload larger than the first read, sent in pieces (the reader sizes
  // its reads by what the Content-Length still lacks), with a GET behind it.
  std::string body(150 * 1024, '\0');
  // The formula i * 7 + i / 251 gives bytes that do not repeat in a short cycle and include CR, LF
  // and NUL, so a split in the wrong place shows up as a mismatch.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);
  const std::string post =
      "POST /up HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string next = "GET /n HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string bytes = post + next;
  client_ = std::thread([this, bytes] {
    plat::Socket s = plat::TcpConnect("127.0.0.1", plat::LocalPort(listener_), 5000);
    // The cuts fall 40 bytes in (in the middle of the head), then at 70 KiB and 100 KiB. The head
    // is therefore completed across reads, and the body spans several reads before the GET that
    // follows it.
    const size_t cuts[] = {0, 40, 70 * 1024, 100 * 1024, bytes.size()};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
      plat::SendAll(s, bytes.data() + cuts[i], cuts[i + 1] - cuts[i]);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char buffer[256];
    while (plat::WaitReadable(s, 30000) > 0 && plat::Receive(s, buffer, sizeof buffer) > 0) {
    }
    plat::CloseSocket(s);
  });
  plat::Socket s = Accept();
  ASSERT_NE(s, plat::kInvalidSocket);
  std::string request;
  std::string carry_over;
  ASSERT_TRUE(ProcessRead(s, nullptr, request, carry_over));
  // Compared with == rather than EXPECT_EQ, so a failure prints the two sizes instead of 150 KiB
  // of bytes.
  EXPECT_TRUE(request == post) << request.size() << " bytes against " << post.size();
  ASSERT_TRUE(ProcessRead(s, nullptr, request, carry_over));
  EXPECT_EQ(request, next);
  ReplyAndClose(s);
}

TEST_F(RelayReaderTest, CurlChunkedUploadArrivesAsExactlyTheFileBytes) {
  // Bytes that look like framing inside the data, and more than one read.
  std::string data;
  // Every 1000 bytes the data holds "\r\n0\r\n\r\n", which looks like a last chunk. A reader that
  // searched for it instead of counting chunk sizes would cut the body short. The 300000 bytes
  // make curl send many chunks.
  for (size_t i = 0; data.size() < 300000; ++i) {
    data += static_cast<char>(i * 31 + i / 7);
    if (i % 1000 == 0) data += "\r\n0\r\n\r\n";
  }
  const std::string path = scratch_ / "upload.bin";
  std::ofstream(path, std::ios::binary) << data;
  // The empty "Expect:" header keeps curl from sending Expect: 100-continue and waiting for an
  // answer that this server never sends.
  StartClient({"/usr/bin/curl", "-s", "-H", "Transfer-Encoding: chunked", "-H", "Expect:",
               "--data-binary", "@" + path, "http://127.0.0.1:" + port_ + "/up"});
  plat::Socket s = Accept();
  ASSERT_NE(s, plat::kInvalidSocket);
  std::string request;
  std::string carry_over;
  ASSERT_TRUE(ProcessRead(s, nullptr, request, carry_over)) << Log();
  EXPECT_TRUE(Body(request) == data) << Body(request).size() << " bytes of " << data.size();
  EXPECT_TRUE(carry_over.empty());
  ReplyAndClose(s);
  client_.join();
  EXPECT_EQ(output_, "ok");
}

// Each refusal must log its own reason and also answer with 400. The cases are a trailer after the
// last chunk, a chunk size that is not hex, chunk data not followed by CR LF, and a Content-Length
// that is negative, not a number, or too large.
TEST_F(RelayReaderTest, BadFramingAndBadLengthsAreRefused) {
  struct Case {
    std::string bytes;
    const char* logged;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n",
       "Invalid character following last chunk"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       "Invalid character in chunked length field"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n",
       "Invalid length in chunked HTTP response"},
      {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nhello", "Invalid Content-Length"},
      {"POST / HTTP/1.1\r\nContent-Length: five\r\n\r\nhello", "Invalid Content-Length"},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\nhello",
       "Invalid Content-Length"},
  };
  for (const Case& c : cases) {
    StartRawClient(c.bytes);
    plat::Socket s = Accept();
    ASSERT_NE(s, plat::kInvalidSocket);
    std::string request;
    std::string carry_over;
    EXPECT_FALSE(ProcessRead(s, nullptr, request, carry_over)) << c.bytes;
    EXPECT_NE(Log().find(c.logged), std::string::npos) << c.bytes << "\n" << Log();
    plat::CloseSocket(s);
    client_.join();
    // Refused with an answer, never a silent close.
    EXPECT_TRUE(answer_.starts_with("HTTP/1.0 400 Bad Request\r\n")) << c.bytes << "\n" << answer_;
  }
}

// Read by the sink's debug predicate, which is a lambda without captures.
bool g_debug_on = false;

// With debug on, the expected log is one "Enter HttpChunkComplete" line for the request and one
// "Decoding chunk size" line per chunk. This holds even though the chunk "de" and the final CR LF
// each span two reads, so a resumed decode must not log again. With debug off, no chunk lines
// appear.
TEST_F(RelayReaderTest, ChunkLinesComeWithTheDebugLogOnOncePerRequestAndChunk) {
  // A body in pieces: each piece is a read, and the chunk "de" ends in the
  // middle of a piece, before its CR LF.
  const std::vector<std::string> pieces = {
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab", "c\r\n2\r\nde", "\r\n0\r",
      "\n\r\n"};
  for (bool on : {true, false}) {
    g_debug_on = on;
    common::SetLogSink(CaptureLog, [] { return g_debug_on; });
    {
      std::lock_guard<std::mutex> hold(g_log_lock);
      g_log.clear();
    }
    StartRawClient(pieces);
    plat::Socket s = Accept();
    ASSERT_NE(s, plat::kInvalidSocket);
    std::string request;
    std::string carry_over;
    ASSERT_TRUE(ProcessRead(s, nullptr, request, carry_over)) << Log();
    EXPECT_EQ(Body(request), "abcde");
    ReplyAndClose(s);
    client_.join();
    const std::string log = Log();
    std::vector<std::string> lines;
    // Splits the captured log into lines and keeps those that mention a chunk, in either case.
    for (size_t at = 0; at < log.size();) {
      const size_t end = log.find('\n', at);
      const std::string line = log.substr(at, end - at);
      if (line.find("chunk") != std::string::npos || line.find("Chunk") != std::string::npos) {
        lines.push_back(line);
      }
      at = end + 1;
    }
    const std::vector<std::string> expected =
        on ? std::vector<std::string>{"ProcessRead: Enter HttpChunkComplete",
                                      "HttpChunkComplete: Decoding chunk size 3",
                                      "HttpChunkComplete: Decoding chunk size 2",
                                      "HttpChunkComplete: Decoding chunk size 0"}
           : std::vector<std::string>{};
    EXPECT_EQ(lines, expected) << log;
  }
}

TEST_F(RelayReaderTest, RequestsOverTheCapFailCleanly) {
  RelaySettings settings;
  // Both fields are set, but only MMSMessageSizeLimitBytes reaches ProcessRead.
  settings.MMSMessageSizeLimit = 1;  // KB
  settings.MMSMessageSizeLimitBytes = 1024;
  SetRelaySettings(settings);
  EXPECT_EQ(RequestLimits(1024).max_request_bytes, 1024 + kRequestHeaderRoom);
  EXPECT_EQ(RequestLimits(0).max_request_bytes, common::kMaxRequestBytes);

  // Twice kRequestHeaderRoom is more than the cap of 1024 + kRequestHeaderRoom, whether the body
  // is announced by Content-Length or sent in chunks.
  const std::string big(2 * kRequestHeaderRoom, 'x');
  const std::string cases[] = {
      // Announced: refused on the header block, before the body is read.
      "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n",
      // Chunked: refused once what arrived passes the cap.
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + Hex(big.size()) +
          "\r\n" + big + "\r\n0\r\n\r\n",
  };
  for (const std::string& bytes : cases) {
    StartRawClient(bytes);
    plat::Socket s = Accept();
    ASSERT_NE(s, plat::kInvalidSocket);
    std::string request;
    std::string carry_over;
    EXPECT_FALSE(ProcessRead(s, nullptr, request, carry_over));
    // Nothing of a refused request is left in request.
    EXPECT_TRUE(request.empty());
    plat::CloseSocket(s);
    client_.join();
  }
  EXPECT_NE(Log().find("Request too large"), std::string::npos) << Log();
}

// The judge asks for more body by returning nullopt and refuses by returning the answer to send.
// It sees the first 1000 bytes, then kJudgedBodyBytes bytes, and then refuses. The client holds
// back the rest of the body until the judge has asked.
TEST_F(RelayReaderTest, AHeadJudgeSeesTheBodysFirstBytesAndNoMoreAreReadUntilItAnswers) {
  // The head and a first piece of the body; the rest only once the judge
  // has asked to see more.
  const std::string head = "POST /x HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n";
  std::string body(12000, ' ');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  std::atomic<bool> asked{false};
  client_ = std::thread([&] {
    plat::Socket s = plat::TcpConnect("127.0.0.1", plat::LocalPort(listener_), 5000);
    const std::string first = head + body.substr(0, 1000);
    plat::SendAll(s, first.data(), first.size());
    // Waits at most 500 × 10 ms = 5 s for the judge to ask.
    for (int n = 0; n < 500 && !asked; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    plat::SendAll(s, body.data() + 1000, body.size() - 1000);
    char buffer[256];
    while (plat::WaitReadable(s, 30000) > 0 && plat::Receive(s, buffer, sizeof buffer) > 0) {
    }
    plat::CloseSocket(s);
  });
  plat::Socket s = Accept();
  ASSERT_NE(s, plat::kInvalidSocket);
  std::vector<std::string> shown;
  auto judge = [&](std::string_view judged_head,
                   std::string_view judged_body) -> std::optional<std::string> {
    EXPECT_EQ(judged_head, head);
    shown.emplace_back(judged_body);
    if (judged_body.size() < common::kJudgedBodyBytes) {
      asked = true;
      return std::nullopt;
    }
    return std::string("HTTP/1.1 401 Refused\r\n\r\n");
  };
  std::string request, carry_over;
  EXPECT_FALSE(ProcessRead(s, nullptr, request, carry_over, judge));
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.front(), body.substr(0, 1000));
  EXPECT_EQ(shown.back(), body.substr(0, common::kJudgedBodyBytes));
  // The rest of the body waits unread.
  EXPECT_GT(plat::PendingBytes(s), 0);
  plat::CloseSocket(s);
  client_.join();

  // A request that has arrived whole is never judged.
  StartRawClient("POST /y HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  s = Accept();
  ASSERT_NE(s, plat::kInvalidSocket);
  shown.clear();
  ASSERT_TRUE(ProcessRead(s, nullptr, request, carry_over, judge));
  EXPECT_EQ(Body(request), "abc");
  EXPECT_TRUE(shown.empty());
  ReplyAndClose(s);
}

TEST_F(RelayReaderTest, PythonHttpClientPostAndBasicCredentials) {
  const std::string script =
      "import http.client, base64, sys\n"
      "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=30)\n"
      "auth = base64.b64encode(b'u:p').decode()\n"
      "c.request('POST', '/form', body=b'a=1&name=2', headers={'Authorization': 'Basic ' + auth})\n"
      "print(c.getresponse().read().decode(), end='')\n";
  StartClient({"/usr/bin/python3", "-c", script, port_});
  plat::Socket s = Accept();
  ASSERT_NE(s, plat::kInvalidSocket);
  std::string request;
  std::string carry_over;
  ASSERT_TRUE(ProcessRead(s, nullptr, request, carry_over));
  EXPECT_EQ(Body(request), "a=1&name=2");
  std::string user;
  std::string password;
  GetBasicAuthorization(request, user, password);
  EXPECT_EQ(user, "u");
  EXPECT_EQ(password, "p");
  ReplyAndClose(s);
  client_.join();
  EXPECT_EQ(output_, "ok");
}

TEST_F(RelayReaderTest, CurlUserAndBasicValuesWithoutColonOrTooLong) {
  // curl sends "anna:se:cret". The credentials split at the first colon, so the second colon stays
  // in the password.
  StartClient({"/usr/bin/curl", "-s", "-u", "anna:se:cret", "http://127.0.0.1:" + port_ + "/"});
  plat::Socket s = Accept();
  ASSERT_NE(s, plat::kInvalidSocket);
  std::string request;
  std::string carry_over;
  ASSERT_TRUE(ProcessRead(s, nullptr, request, carry_over));
  std::string user;
  std::string password;
  GetBasicAuthorization(request, user, password);
  EXPECT_EQ(user, "anna");
  EXPECT_EQ(password, "se:cret");
  ReplyAndClose(s);

  auto with = [](const std::string& decoded) {
    return "GET / HTTP/1.1\r\nAuthorization: Basic " + common::Base64EncodeString(decoded) +
           "\r\n\r\n";
  };
  // A decoded value with no colon gives all of it to the user and an empty password.
  GetBasicAuthorization(with("nobody"), user, password);
  EXPECT_EQ(user, "nobody");
  EXPECT_EQ(password, "");
  // 500 encoded characters are read (375 bytes); nothing overflows.
  GetBasicAuthorization(with(std::string(300, 'u') + ":" + std::string(300, 'p')), user, password);
  EXPECT_EQ(user, std::string(300, 'u'));
  EXPECT_EQ(password, std::string(74, 'p'));
  // This Authorization line lies after the blank line, in the body, so it is not read.
  GetBasicAuthorization("GET / HTTP/1.1\r\n\r\nAuthorization: Basic dTpw\r\n", user, password);
  EXPECT_EQ(user, "");  // only the header block counts
}

TEST_F(RelayReaderTest, TheSameReadsThroughFerloWithOpensslSClient) {
  setenv("ZINT_DATA_DIR", scratch_.path().c_str(), 1);
  ASSERT_TRUE(common::SslAvailable()) << "libferlo.so not found beside the test";
  const common::SslApi* ssl = common::Ssl();
  char message[2048] = {};
  ASSERT_NE(ssl->sslGenerateCertificate("localhost", message, sizeof message), 0) << message;

  const std::string script =
      "printf 'GET /a HTTP/1.1\\r\\nHost: h\\r\\n\\r\\nPOST /b HTTP/1.1\\r\\nTransfer-Encoding: "
      "chunked\\r\\n\\r\\n3\\r\\nabc\\r\\n2\\r\\nde\\r\\n0\\r\\n\\r\\n' | "
      "openssl s_client -quiet -connect 127.0.0.1:" + port_ + " 2>/dev/null";
  StartClient({"/bin/sh", "-c", script});
  plat::Socket s = Accept();
  ASSERT_NE(s, plat::kInvalidSocket);
  // Runs the TLS handshake on the accepted socket. On failure it returns null, with the reason
  // written to message.
  FerloSession* session = ssl->sslAcceptSession(s, message, sizeof message);
  ASSERT_NE(session, nullptr) << message;
  plat::SetReceiveTimeout(s, common::kSslReceiveSliceMs);
  std::string request;
  std::string carry_over;
  // From here on, both requests are read through the session, the second from the same pipelined
  // stream.
  ASSERT_TRUE(ProcessRead(s, session, request, carry_over)) << Log();
  EXPECT_EQ(request, "GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(ProcessRead(s, session, request, carry_over)) << Log();
  EXPECT_EQ(Body(request), "abcde");
  // SendCommand adds CR LF after the text, so the client receives "ok\r\n". For that reason
  // output_ is searched for "ok" rather than compared whole.
  EXPECT_TRUE(SendCommand(s, session, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  // The session is freed before the socket under it is closed.
  ssl->sslFreeSession(session);
  plat::CloseSocketGracefully(s);
  client_.join();
  EXPECT_NE(output_.find("ok"), std::string::npos) << output_;
}

}  // namespace
}  // namespace relay
