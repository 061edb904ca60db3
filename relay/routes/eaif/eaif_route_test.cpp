// The EAIF route's PDUs, request head and the judging of its answers.
#include "relay/routes/eaif/eaif_route.h"

#include <gtest/gtest.h>

#include "relay/mms/mms_fixtures_test.h"
#include "relay/mms/mms_pdu.h"

namespace relay {
namespace {

using test::Bytes;
using test::Cat;
using test::TextHeader;

// Counts overlapping occurrences, since each search restarts one character after the last match.
size_t Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos + 1)) ++n;
  return n;
}

TEST(BuildEaifHead, ToLinesStopBelow8192Bytes) {
  EaifHeadInput in;
  in.path = "eaif";
  in.host_port = "127.0.0.1:9";
  in.deliver_headers = true;
  in.from = "+15550000/TYPE=PLMN\r\nX-Evil: 1";
  in.message_id = "id@relaya.test";
  // Each to-line here is 41 bytes after a 260-byte head, so 193 lines fit (a head of 8,173 bytes,
  // then 8,175 with the final CRLF), and the 194th would need 8,215.
  for (int i = 0; i < 400; ++i) in.to.push_back("+1555" + std::to_string(1000000 + i) + "/TYPE=PLMN");
  std::string head = BuildEaifHead(in);
  EXPECT_LT(head.size(), 8192u + 2);
  size_t lines = Count(head, "x-nokia-quib-to: ");
  EXPECT_GT(lines, 150u);
  EXPECT_LT(lines, 400u);
  // The next line would have reached 8,192 bytes.
  std::string line = "x-nokia-quib-to: " + in.to[lines] + "\r\n";
  EXPECT_GE(head.size() - 2 + line.size() + 1, 8192u);
  // The CR in from cuts the value, so the injected "X-Evil" line never appears and the message-id
  // line follows directly.
  EXPECT_NE(head.find("x-nokia-quib-from: +15550000/TYPE=PLMN\r\nx-nokia-quib-message-id:"), std::string::npos);
  EXPECT_EQ(head.find("X-Evil"), std::string::npos);
  // Without mm7DeliverReq only the charged-party line remains.
  in.deliver_headers = false;
  in.reverse_charging = true;
  in.keep_alive = false;
  head = BuildEaifHead(in);
  // With no identity lines, from, message_id and to leave no trace; keep_alive false adds
  // "Connection: close".
  EXPECT_EQ(head,
            "POST /eaif HTTP/1.1\r\nHost: 127.0.0.1:9\r\nContent-Length: 0\r\n"
            "Content-Type: application/vnd.wap.mms-message\r\nConnection: close\r\n"
            "x-nokia-quib-charged-party: Recipient\r\n\r\n");
}

TEST(BuildEaifPdus, MessageAndDeliveryReport) {
  RouteMessage message;
  // The input holds a Read-Report (0x90 0x80), which must be dropped because enable_read_receipt
  // is false, and a Delivery-Report of 0x80, which sets report.
  message.pdu = Cat({{0x8C, 0x80}, TextHeader(0x98, "t"), {0x8D, 0x92}, TextHeader(0x96, "Hi"), {0x8A, 0x82},
                     {0x86, 0x80}, {0x90, 0x80}, {0x84, 0xA3}, {0x00}});
  message.recipients = {"+15551234", "+15551235"};
  bool report = false;
  Bytes pdu = BuildEaifMessagePdu(message, {0, 2}, 1, "", false, &report);
  MmsPdu decoded;
  DecodeMmsPdu(pdu.data(), pdu.data() + pdu.size(), {}, decoded);
  std::string lines;
  for (const std::string& line : decoded.headers.lines) lines += line + "\n";
  EXPECT_TRUE(report);
  EXPECT_EQ(Count(lines, "To: +1555123"), 2u) << lines;
  EXPECT_NE(lines.find("MMS-version: 1.0"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("X-Mms-Read-Report"), std::string::npos) << lines;
  // Bytes 14 to 16 follow the type (2), the Transaction-ID "00000001" with its code and NUL (10)
  // and the version (2). They hold From with the insert-address token, because the sender is
  // empty.
  EXPECT_EQ(Bytes(pdu.begin() + 14, pdu.begin() + 17), Bytes({0x89, 0x01, 0x81}));

  RouteMessage ind;
  // The queued PDU's own Message-ID "x" must be replaced by ind.message_id, and since it has no
  // X-Mms-Status, 0x95 0x81 is expected after the copied Date.
  ind.pdu = Cat({{0x8C, 0x86, 0x8D, 0x92}, TextHeader(0x8B, "x"), {0x85, 0x04, 0x60, 0, 0, 0}});
  ind.message_id = "20240131/17/0A1B2C3D@relaya.test";
  ind.sender = "+15550000/TYPE=PLMN";
  Bytes dr = BuildEaifDeliveryReportPdu(ind, 0xABCDEF01);
  Bytes want = Cat({{0x8C, 0x86}, TextHeader(0x98, "ABCDEF01"), {0x8D, 0x90}, TextHeader(0x8B, ind.message_id),
                    TextHeader(0x97, ind.sender), {0x85, 0x04, 0x60, 0, 0, 0}, {0x95, 0x81}});
  EXPECT_EQ(dr, want);
}

std::string Answer(const std::string& status_line, const std::string& headers, const std::string& body) {
  // Content-Length is always written, even for an empty body.
  return status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(JudgeEaifResponse, Table) {
  struct Case {
    std::string response;
    bool report_form;
    EaifVerdict verdict;
    std::string id, error;
    bool close_after;
  } cases[] = {
      {Answer("HTTP/1.1 204 No Content", "X-Nokia-QUIB-Message-Id: e1\r\n", ""), false, EaifVerdict::Delivered, "e1",
       "", false},
      {Answer("HTTP/1.1 200 OK", "Content-Type: text/html\r\n", "x"), false, EaifVerdict::Rejected, "",
       "FAILED -- EAIF - invalid content type in response or no message-id", false},
      {Answer("HTTP/1.1 200 OK", "Content-Type: text/html\r\n", "x"), true, EaifVerdict::Delivered, "", "", false},
      {Answer("HTTP/1.1 200 OK", "", ""), false, EaifVerdict::Delivered, "", "", false},
      {Answer("HTTP/1.1 200 OK", "Content-Type: application/vnd.wap.mms-message\r\n",
              std::string("\x8C\x81\x98t\0\x8B" "p9\0", 9)),
       false, EaifVerdict::Delivered, "p9", "", false},
      {Answer("HTTP/1.1 404 Not Found", "", ""), false, EaifVerdict::Rejected, "",
       "FAILED -- EAIF - Message rejected by QUIB, Error=404 Not Found", false},
      {Answer("HTTP/1.1 500 Internal Server Error", "", ""), false, EaifVerdict::Temporary, "",
       "EAIF - got unknown response 500 Internal Server Error", false},
      {"", false, EaifVerdict::Temporary, "", "EAIF - timeout waiting for response from server", false},
      // CloseAfterRequest: HTTP/1.0 closes unless Keep-Alive; 1.1 only on "close".
      {Answer("HTTP/1.0 204 No Content", "", ""), false, EaifVerdict::Delivered, "", "", true},
      {Answer("HTTP/1.0 204 No Content", "Connection: Keep-Alive\r\n", ""), false, EaifVerdict::Delivered, "", "",
       false},
      {Answer("HTTP/1.1 204 No Content", "Connection: close\r\n", ""), false, EaifVerdict::Delivered, "", "", true},
      {Answer("HTTP/1.1 204 No Content", "Connection: keep-alive\r\n", ""), false, EaifVerdict::Delivered, "", "",
       false},
  };
  // Each case checks verdict, peer id, error and close_after, and prints the answer on failure.
  for (const Case& c : cases) {
    EaifJudgement j = JudgeEaifResponse(c.response, c.report_form);
    EXPECT_EQ(j.verdict, c.verdict) << c.response;
    EXPECT_EQ(j.peer_id, c.id) << c.response;
    EXPECT_EQ(j.error, c.error) << c.response;
    EXPECT_EQ(j.close_after, c.close_after) << c.response;
  }
  // A peer's status line keeps to one line and 499 bytes.
  EaifJudgement long_line = JudgeEaifResponse("HTTP/1.1 404 " + std::string(900, 'x') + "\rX: y\r\n\r\n", false);
  EXPECT_EQ(long_line.error.size(), 499u);
}

}  // namespace
}  // namespace relay
