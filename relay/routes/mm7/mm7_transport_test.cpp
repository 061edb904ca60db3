// The judge of MM7 answers: response bytes to an outcome.
#include "relay/routes/mm7/mm7_transport.h"

#include <gtest/gtest.h>

namespace relay {
namespace {

// Content-Length always matches the body. Each header passed in must end with its own CRLF.
std::string Answer(const std::string& status_line, const std::string& headers, const std::string& body) {
  return status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string SubmitRsp(const std::string& inner) {
  // In the MessageID case, the inner text closes Status early, so MessageID sits beside it and
  // reopens a Status for the closing tag.
  return "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body><SubmitRsp>"
         "<Status>" + inner + "</Status></SubmitRsp></env:Body></env:Envelope>";
}

TEST(JudgeMm7Response, Table) {
  // The retry list. Every call in this test uses "1000" alone as the success list, except the
  // SuccessStatusCodes check below.
  const std::string codes = "2001,4000,4006,4007";
  struct Case {
    std::string response;
    bool report;
    Mm7Verdict verdict;
    std::string error;
    bool close_after;
  } cases[] = {
      {Answer("HTTP/1.1 200 OK", "", SubmitRsp("<StatusCode>1000</StatusCode>")), false, Mm7Verdict::Success, "",
       false},
      // A MessageID decides, whatever the code.
      {Answer("HTTP/1.1 200 OK", "", SubmitRsp("<StatusCode>4000</StatusCode></Status><MessageID>p1</MessageID><Status>")),
       false, Mm7Verdict::Success, "", false},
      {Answer("HTTP/1.1 200 OK", "Connection: close\r\n", SubmitRsp("<StatusCode>4006</StatusCode><StatusText>busy</StatusText>")),
       false, Mm7Verdict::Temporary, "MM7 Retry Pending - MM7 returned StatusCode=4006;StatusText=\"busy\"", true},
      {Answer("HTTP/1.1 200 OK", "", SubmitRsp("<StatusCode>3003</StatusCode>")), false, Mm7Verdict::Temporary,
       "MM7 - got status code 3003 - multiple recipients not supported", false},
      {Answer("HTTP/1.1 200 OK", "", SubmitRsp("<StatusCode>2002</StatusCode><StatusText>no</StatusText><Details>d</Details>")),
       false, Mm7Verdict::Permanent, "FAILED - MM7 returned StatusCode=2002;StatusText=\"no\";Details=\"d\"", false},
      {Answer("HTTP/1.1 500 Internal Server Error", "", "x"), false, Mm7Verdict::Temporary,
       "MM7 - got unknown response - HTTP status - 500 Internal Server Error", false},
      // Any 2xx is success for reports.
      {Answer("HTTP/1.0 202 Accepted", "", "junk"), true, Mm7Verdict::Success, "", true},
      {Answer("HTTP/1.0 200 OK", "Connection: Keep-Alive\r\n", "x"), true, Mm7Verdict::Success, "", false},
      {Answer("HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", ""), false,
       Mm7Verdict::Authenticate, "MM7 - got authorization failure", false},
      {"garbage", false, Mm7Verdict::Temporary, "MM7 - got unknown response - HTTP status - ", false},
  };
  for (const Case& c : cases) {
    // escape_ids is false, so a MessageID would be taken as it stands.
    Mm7Judgement j = JudgeMm7Response(c.response, c.report, false, codes, "1000");
    EXPECT_EQ(j.verdict, c.verdict) << c.response;
    EXPECT_EQ(j.error, c.error) << c.response;
    EXPECT_EQ(j.close_after, c.close_after) << c.response;
  }
  // With no WWW-Authenticate header, the Proxy-Authenticate value is taken without its header
  // name, and proxy_challenge is set.
  Mm7Judgement proxy = JudgeMm7Response(
      Answer("HTTP/1.1 407 Proxy", "Proxy-Authenticate: Digest realm=\"p\", nonce=\"n\"\r\n", ""), false, false,
      codes, "1000");
  EXPECT_TRUE(proxy.proxy_challenge);
  EXPECT_EQ(proxy.challenge, "Digest realm=\"p\", nonce=\"n\"");
  // A code of SuccessStatusCodes; a long status text keeps LastError within
  // 499 characters.
  EXPECT_EQ(JudgeMm7Response(Answer("HTTP/1.1 200 OK", "", SubmitRsp("<StatusCode>1100</StatusCode>")), false,
                             false, codes, "1100, 1200")
                .verdict,
            Mm7Verdict::Success);
  // A 2000-character StatusText is cut to 1023 in status_text. The LastError built from it still
  // stays within 499.
  Mm7Judgement long_text = JudgeMm7Response(
      Answer("HTTP/1.1 200 OK", "", SubmitRsp("<StatusCode>2002</StatusCode><StatusText>" + std::string(2000, 'x') +
                                              "</StatusText>")),
      false, false, codes, "1000");
  EXPECT_LE(long_text.error.size(), 499u);
  EXPECT_EQ(long_text.status_text.size(), 1023u);
}

}  // namespace
}  // namespace relay
