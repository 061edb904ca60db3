// RetrieveURL against tools/http_test_server.py (Python's http.server) and
// openssl s_server on loopback: request bytes, bodies, redirects with
// credentials, keep-alive reuse, proxies, HTTPS and the masking of secrets
// in the debug log.
#include "common/http/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/http/accounting_url.h"
#include "common/http/keep_alive_pool.h"
#include "common/http/test_http_server.h"
#include "common/runtime/library_binding.h"
#include "common/runtime/process_state.h"
#include "common/strings/log.h"
#include "common/strings/safe_text.h"
#include "platform/process.h"
#include "platform/test_support.h"
#include "platform/thread.h"

namespace common {
namespace {

using test::Recorded;
using test::TestServer;

// The log lines of the code under test, as "tag: text" lines.
std::mutex g_log_lock;
std::string g_log;

void CaptureLog(const char* tag, const char* text) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  g_log += std::string(tag) + ": " + text + "\n";
}

std::string CapturedLog() {
  std::lock_guard<std::mutex> hold(g_log_lock);
  return g_log;
}

TEST(MaskQueryValue, OnlyTheNamedParametersValue) {
  struct Case {
    const char* text;
    const char* key;
    const char* masked;
  } cases[] = {
      {"/s?PhoneNumber=%2B44&Text=pw%20x", "Text", "/s?PhoneNumber=%2B44&Text=****"},
      {"/s?Text=a&Text=b&c=1", "Text", "/s?Text=****&Text=****&c=1"},
      {"GET /s?Text=pw HTTP/1.1\r\nHost: h\r\n", "Text", "GET /s?Text=**** HTTP/1.1\r\nHost: h\r\n"},
      {"/s?Text=pw#frag", "Text", "/s?Text=****#frag"},
      {"/s?Text=&x=1", "Text", "/s?Text=****&x=1"},
      // Names that only hold the key, or only begin with it, keep their value.
      {"/s?XText=pw&TextX=pw&text=pw", "Text", "/s?XText=pw&TextX=pw&text=pw"},
      // Before the query, in the path, nothing is a parameter.
      {"/Text=pw/s?a=1", "Text", "/Text=pw/s?a=1"},
      {"/s?Text", "Text", "/s?Text"},
      {"/s?Text=", "Text", "/s?Text=****"},
      {"/s?Text=pw", "", "/s?Text=pw"},
      {"", "Text", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskQueryValue(c.text, c.key), c.masked) << c.text;
}

TEST(RedirectUrl, RelativeLocationsAndWhereCredentialsGo) {
  struct Case {
    const char* url;
    const char* location;
    const char* next;
  };
  const Case cases[] = {
      {"http://h:81/a/b?q=1", "/x", "http://h:81/x"},
      {"http://h:81/a/b?q=1", "c?d=2", "http://h:81/a/c?d=2"},
      {"http://h:81/a/b?q=1", "?z=3", "http://h:81/a/b?z=3"},
      {"http://h/b", "c", "http://h/c"},
      {"https://h/a/", "//other/x", "https://other/x"},
      {"http://h/", "HTTPS://h/x", "HTTPS://h/x"},
      {"http://u:p@h/a", "/x", "http://u:p@h/x"},
      {"http://u:p@h/a", "http://H:8080/x", "http://u:p@H:8080/x"},
      {"http://u:p@h/a", "http://other/x", "http://other/x"},
      {"http://u:p@h/a", "http://v:q@h/x", "http://v:q@h/x"},
      {"https://u:p@h/a", "https://h/x", "https://u:p@h/x"},
      {"https://u:p@h/a", "http://h/x", "http://h/x"},  // never onto plain HTTP
      {"ftp://h/", "/x", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedirectUrl(c.url, c.location), c.next) << c.url << " -> " << c.location;
  }
}

class RetrieveUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZINT_DATA_DIR", scratch_.path().c_str(), 1);
    server_.Start(scratch_.path(), NeedsTls());
    ASSERT_NE(server_.port(), 0);
  }
  void TearDown() override {
    server_.Stop();
    SetLogSink(nullptr);
  }
  virtual bool NeedsTls() const { return false; }

  std::string Url(const std::string& path) const { return server_.Url(path); }
  std::string RequestLine(const Recorded& r) const { return r.bytes.substr(0, r.bytes.find("\r\n")); }

  plat::test::ScratchDir scratch_;
  TestServer server_;
};

TEST_F(RetrieveUrlTest, SendsTheExactRequestAndMasksSecretsInTheLog) {
  {
    std::lock_guard<std::mutex> hold(g_log_lock);
    g_log.clear();
  }
  SetLogSink(CaptureLog);

  HttpFetch fetch;
  const std::string port = std::to_string(server_.port());
  ASSERT_TRUE(RetrieveURL("http://user:secret@127.0.0.1:" + port + "/text?a=1&b=2  \r\n", "",
                          fetch, 0, false, nullptr, 20));
  std::vector<Recorded> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes, std::string("GET /text?a=1&b=2 HTTP/1.1\r\n") +
                                   "User-Agent: " + kProductBanner + "\r\n" +
                                   "Accept: */*\r\n"
                                   "Connection: close\r\n"
                                   "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
                                   "Host: 127.0.0.1:" + port + "\r\n\r\n");
  EXPECT_EQ(fetch.response.substr(fetch.header_length), "hello");
  EXPECT_EQ(fetch.body_length, 5u);
  EXPECT_EQ(fetch.content_type, "text/plain");

  SetLogSink(nullptr);
  std::string text = CapturedLog();
  EXPECT_NE(text.find("Retrieving http://user:****@127.0.0.1"), std::string::npos) << text;
  EXPECT_NE(text.find("Authorization: Basic ****"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("dXNlcjpzZWNyZXQ="), std::string::npos) << text;
}

TEST_F(RetrieveUrlTest, ALogMaskHidesTheMessageOfASubmission) {
  {
    std::lock_guard<std::mutex> hold(g_log_lock);
    g_log.clear();
  }
  SetLogSink(CaptureLog);
  HttpFetch fetch;
  ASSERT_TRUE(RetrieveURL(Url("/text?PhoneNumber=1&Text=pw1&OTA_PPP_AUTHSECRET=Zq9S3cr"), "",
                          fetch, 0, false, nullptr, 20, 0, LogView{MaskMessageQuery}));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(RequestLine(server_.Requests()[0]),
            "GET /text?PhoneNumber=1&Text=pw1&OTA_PPP_AUTHSECRET=Zq9S3cr HTTP/1.1");
  SetLogSink(nullptr);
  const std::string text = CapturedLog();
  EXPECT_NE(text.find("/text?PhoneNumber=1&Text=****&OTA_PPP_AUTHSECRET=****"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("pw1"), std::string::npos) << text;
  EXPECT_EQ(text.find("Zq9S3cr"), std::string::npos) << text;
}

TEST_F(RetrieveUrlTest, BodiesAndStatuses) {
  struct Case {
    const char* path;
    bool accept_errors;
    bool ok;
    const char* body;
  };
  const Case cases[] = {
      {"/chunked", false, true, "Hello, world"},
      {"/continue", false, true, "real"},
      {"/close-ended", false, true, "until close"},
      {"/no-content", false, true, ""},
      {"/status/404", false, false, ""},
      {"/status/404", true, true, "status 404"},
      {"/status/500", true, true, "status 500"},
      // Broken answers are failures, never a short success.
      {"/chunked-bad", false, false, ""},
      {"/chunked-cut", false, false, ""},
      {"/chunked-bigsize", false, false, ""},
      {"/short", false, false, ""},
      {"/huge-length", false, false, ""},
  };
  for (const Case& c : cases) {
    HttpFetch fetch;
    EXPECT_EQ(RetrieveURL(Url(c.path), "", fetch, 0, c.accept_errors, nullptr, 10), c.ok) << c.path;
    EXPECT_EQ(fetch.response.substr(fetch.header_length), c.body) << c.path;
    EXPECT_EQ(fetch.body_length, std::string(c.body).size()) << c.path;
  }
  HttpFetch fetch;
  ASSERT_TRUE(RetrieveURL(Url("/continue"), "", fetch, 0, false, nullptr, 10));
  EXPECT_EQ(fetch.response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << fetch.response;
  EXPECT_EQ(fetch.content_type, "text/x-real");
}

TEST_F(RetrieveUrlTest, RedirectsKeepCredentialsOnlyOnTheSameHost) {
  const std::string port = std::to_string(server_.port());
  auto authorization_of_last = [&]() {
    std::vector<Recorded> requests = server_.Requests();
    const std::string& bytes = requests.back().bytes;
    return bytes.find("Authorization: Basic dTpw\r\n") != std::string::npos;  // "u:p"
  };

  HttpFetch fetch;
  ASSERT_TRUE(RetrieveURL("http://u:p@127.0.0.1:" + port + "/redir/1", "", fetch, 0, false, nullptr, 10));
  EXPECT_EQ(fetch.response.substr(fetch.header_length), "arrived");
  EXPECT_EQ(RequestLine(server_.Requests().back()), "GET /redir/0 HTTP/1.1");
  EXPECT_TRUE(authorization_of_last());

  ASSERT_TRUE(RetrieveURL("http://u:p@127.0.0.1:" + port + "/to-relative", "", fetch, 0, false, nullptr, 10));
  EXPECT_EQ(RequestLine(server_.Requests().back()), "GET /text HTTP/1.1");
  EXPECT_TRUE(authorization_of_last());

  ASSERT_TRUE(RetrieveURL("http://u:p@127.0.0.1:" + port + "/sub/to-sibling", "", fetch, 0, false,
                          nullptr, 10));
  EXPECT_EQ(RequestLine(server_.Requests().back()), "GET /sub/sibling?x=1 HTTP/1.1");
  EXPECT_TRUE(authorization_of_last());

  ASSERT_TRUE(RetrieveURL("http://u:p@127.0.0.1:" + port + "/to-localhost/text", "", fetch, 0, false,
                          nullptr, 10));
  EXPECT_NE(server_.Requests().back().bytes.find("Host: localhost:" + port), std::string::npos);
  EXPECT_FALSE(authorization_of_last());
}

TEST_F(RetrieveUrlTest, TheTenthRedirectInARowFails) {
  HttpFetch fetch;
  size_t before = server_.Requests().size();
  EXPECT_TRUE(RetrieveURL(Url("/redir/9"), "", fetch, 0, false, nullptr, 10));
  EXPECT_EQ(server_.Requests().size() - before, 10u);

  before = server_.Requests().size();
  EXPECT_FALSE(RetrieveURL(Url("/redir/10"), "", fetch, 0, false, nullptr, 10));
  EXPECT_EQ(server_.Requests().size() - before, 10u);  // the tenth Location is not requested
  EXPECT_TRUE(fetch.response.empty());
}

TEST_F(RetrieveUrlTest, KeepAliveReusesOneConnection) {
  KeepAliveConnection kept;
  HttpFetch fetch;
  ASSERT_TRUE(RetrieveURL(Url("/keep"), "", fetch, 0, false, &kept, 10));
  ASSERT_TRUE(kept.IsOpen());
  EXPECT_EQ(kept.key, KeepAliveKeyForUrl(Url("/keep"), ""));
  ASSERT_TRUE(RetrieveURL(Url("/keep"), "", fetch, 0, false, &kept, 10));
  EXPECT_EQ(fetch.response.substr(fetch.header_length), "kept");

  // Through a pool, as the accounting callbacks keep it between requests.
  KeepAlivePool pool("GetAccountingKeepAlive");
  const std::string key = kept.key;
  pool.Release(kept);
  EXPECT_FALSE(kept.IsOpen());
  KeepAliveConnection other;
  EXPECT_FALSE(pool.Get(KeepAliveKeyForUrl("https://127.0.0.1:1/", ""), other));
  ASSERT_TRUE(pool.Get(key, kept));
  ASSERT_TRUE(RetrieveURL(Url("/keep"), "", fetch, 0, false, &kept, 10));

  std::vector<Recorded> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const Recorded& r : requests) {
    EXPECT_EQ(r.client_port, requests[0].client_port);
    EXPECT_EQ(r.bytes.find("Connection: close"), std::string::npos);
  }

  // A kept connection for another server is not used for this one.
  KeepAliveConnection wrong = kept;
  wrong.key = KeepAliveKeyForUrl("http://127.0.0.2:1/", "");
  kept = KeepAliveConnection();
  ASSERT_TRUE(RetrieveURL(Url("/keep"), "", fetch, 0, false, &wrong, 10));
  requests = server_.Requests();
  EXPECT_NE(requests.back().client_port, requests[0].client_port);
  CloseKeepAlive(wrong);
}

TEST_F(RetrieveUrlTest, AKeptConnectionThatFailsIsReplaced) {
  KeepAliveConnection kept;
  HttpFetch fetch;
  ASSERT_TRUE(RetrieveURL(Url("/keep-then-drop"), "", fetch, 0, false, &kept, 10));
  ASSERT_TRUE(kept.IsOpen());
  // The server drops the next request on that connection without an answer.
  ASSERT_TRUE(RetrieveURL(Url("/keep"), "", fetch, 0, false, &kept, 10));
  EXPECT_EQ(fetch.response.substr(fetch.header_length), "kept");
  std::vector<Recorded> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].client_port, requests[0].client_port);
  EXPECT_NE(requests[2].client_port, requests[0].client_port);

  // An answer with "Connection: close", or of HTTP/1.0, is not kept.
  ASSERT_TRUE(RetrieveURL(Url("/keep-closing"), "", fetch, 0, false, &kept, 10));
  EXPECT_FALSE(kept.IsOpen());
  ASSERT_TRUE(RetrieveURL(Url("/close-ended"), "", fetch, 0, false, &kept, 10));
  EXPECT_FALSE(kept.IsOpen());

  // A server that closes a kept connection silently: the next request goes
  // out on a new one.
  ASSERT_TRUE(RetrieveURL(Url("/keep-then-close"), "", fetch, 0, false, &kept, 10));
  ASSERT_TRUE(kept.IsOpen());
  ASSERT_TRUE(RetrieveURL(Url("/keep"), "", fetch, 0, false, &kept, 10));
  requests = server_.Requests();
  EXPECT_NE(requests.back().client_port, requests[requests.size() - 2].client_port);
  CloseKeepAlive(kept);
}

TEST_F(RetrieveUrlTest, PlainRequestsGoToTheProxyWithTheFullUrl) {
  const std::string port = std::to_string(server_.port());
  const std::string proxy = "127.0.0.1:" + port;
  HttpFetch fetch;
  ASSERT_TRUE(RetrieveURL("http://localhost:" + port + "/text", proxy, fetch, 0, false, nullptr, 10));
  EXPECT_EQ(RequestLine(server_.Requests().back()), "GET http://localhost:" + port + "/text HTTP/1.1");
  // Hosts of 127.0.0.x never go through the proxy.
  ASSERT_TRUE(RetrieveURL(Url("/text"), "127.0.0.1:1", fetch, 0, false, nullptr, 10));
  EXPECT_EQ(RequestLine(server_.Requests().back()), "GET /text HTTP/1.1");
}

TEST_F(RetrieveUrlTest, ConnectFailuresAndBadUrlsFail) {
  HttpFetch fetch;
  for (const char* url : {"http://127.0.0.1:1/", "ftp://127.0.0.1/", "http://127.0.0.1:99999/",
                          "http:///path", "http://no-such-host.invalid/",
                          "http://127.0.0.1/a\r\nX-Injected: 1"}) {
    EXPECT_FALSE(RetrieveURL(url, "", fetch, 0, false, nullptr, 5)) << url;
  }
}

TEST_F(RetrieveUrlTest, ACallbackAnswerIsBoundedAsAWhole) {
  // Each byte comes well within the read time-out, the whole answer not
  // within the whole bound: the caller is let go when that bound is spent.
  std::string answer;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(FetchCallbackUrl(Url("/trickle"), nullptr, 5, answer, 2));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

class RetrieveUrlTlsTest : public RetrieveUrlTest {
 protected:
  bool NeedsTls() const override { return true; }
};

TEST_F(RetrieveUrlTlsTest, HttpsDirectAndThroughAProxyTunnel) {
  ASSERT_TRUE(SslAvailable()) << "libferlo.so not found beside the test";
  ASSERT_NE(server_.tls_port(), 0);
  const std::string tls_port = std::to_string(server_.tls_port());
  HttpFetch fetch;
  ASSERT_TRUE(RetrieveURL("https://127.0.0.1:" + tls_port + "/hello.txt", "", fetch, 0, false,
                          nullptr, 20));
  EXPECT_EQ(fetch.response.substr(fetch.header_length), "secure hello");
  EXPECT_EQ(fetch.content_type, "text/plain");

  const std::string proxy = "127.0.0.1:" + std::to_string(server_.port());
  fetch = HttpFetch();
  ASSERT_TRUE(RetrieveURL("https://localhost:" + tls_port + "/hello.txt", proxy, fetch, 0, false,
                          nullptr, 20));
  EXPECT_EQ(fetch.response.substr(fetch.header_length), "secure hello");
  std::vector<Recorded> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes, "CONNECT localhost:" + tls_port + " HTTP/1.1\r\n\r\n");
}

}  // namespace
}  // namespace common
