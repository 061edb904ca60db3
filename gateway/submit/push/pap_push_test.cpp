// PAP push access: the request checks in their order, the recipients an
// address-value may name, the push PDU and the XML replies.
#include "gateway/submit/push/pap_push.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fuzz_corpus_replay.h"
#include "gateway/submit/push/pap_fuzz_check.h"
#include "gateway/submit/push/push_delivery.h"

namespace gw {
namespace {

// The SI "<si><indication href="http://a.example/x">Hi</indication></si>"
// compiled to WBXML.
const std::string kSic("\x02\x05\x6A\x00\x45\xC6\x0C\x03" "a.example/x\x00\x01\x03Hi\x00\x01\x01",
                       27);

// Builds the PAP control part around the given address elements. The push id defaults to "p42"; an
// empty one leaves push-id="" so the reply falls back to "unknown".
std::string Control(const std::string& addresses, const std::string& push_id = "p42") {
  return "<?xml version=\"1.0\"?>\r\n<pap><push-message push-id=\"" + push_id + "\">" +
         addresses + "</push-message></pap>";
}

std::string Address(const std::string& value) {
  return "<address address-value=\"" + value + "\"/>";
}

// Wraps the control document and the push content in a two-part body with boundary "xyz". The
// request's Content-Length is the body's real size. The type argument lets a case drop or change
// the boundary parameter.
std::string Request(const std::string& control, const std::string& part_headers,
                    const std::string& content, const std::string& type =
                        "multipart/related; boundary=\"xyz\"; type=\"application/xml\"") {
  // part_headers end with their own CRLF, so the added "\r\n" is the blank line before the
  // content. The CRLF after the content is the one the parser strips before the closing boundary.
  const std::string body = "--xyz\r\nContent-Type: application/xml\r\n\r\n" + control +
                           "\r\n--xyz\r\n" + part_headers + "\r\n" + content + "\r\n--xyz--\r\n";
  return "POST /PAP HTTP/1.0\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Headers of a compiled SI part that carries an application id but no Content-Length, so the
// content runs up to the closing boundary.
const std::string kSiHeaders =
    "Content-Type: application/vnd.wap.sic\r\nX-Wap-Application-ID: x-wap-application:wml.ua\r\n";

TEST(PapRequest, ParsesRecipientsAndBinaryContent) {
  PapRequest request;
  std::string error;
  // Four address values. Only the PLMN number and the IPv4 address pass; the path-like value and
  // the one holding a CRLF are refused.
  ASSERT_TRUE(ParsePapRequest(
      Request(Control(Address("wappush=447700900123/TYPE=PLMN@ppg.example") +
                      Address("wappush=127.0.0.2/TYPE=IPv4@ppg.example") +
                      Address("wappush=../../x/TYPE=PLMN@ppg") +
                      Address("wappush=+4477\r\n00/TYPE=PLMN@ppg")),
              kSiHeaders, kSic),
      request, error))
      << error;
  EXPECT_EQ(request.push_id, "p42");
  EXPECT_EQ(request.recipients, (std::vector<std::string>{"447700900123", "127.0.0.2"}));
  // Refused address values are kept in skipped, not dropped silently.
  EXPECT_EQ(request.skipped.size(), 2u);
  EXPECT_EQ(request.media_type, "application/vnd.wap.sic");
  EXPECT_EQ(request.application_id, "x-wap-application:wml.ua");
  EXPECT_EQ(request.content, kSic);

  std::vector<uint8_t> pdu;
  ASSERT_TRUE(BuildPapPdu(request, 0x42, pdu, error)) << error;
  // The PDU starts with the transaction id passed in, here 0x42. The compiled content follows
  // unchanged after six octets of header, as the size check below shows.
  EXPECT_EQ(PushHex(pdu).substr(0, 24), "420603AEAF8202056A0045C6");
  EXPECT_EQ(pdu.size(), 6 + kSic.size());
}

TEST(PapRequest, RecipientCuts) {
  struct Case {
    const char* value;
    // One row per address-value. The scheme prefix and the TYPE suffix are matched without regard
    // to case, and a bare number with no prefix is accepted too.
    const char* recipient;  // nullptr: refused
  } cases[] = {
      {"wappush=447700900123/TYPE=PLMN@ppg.example", "447700900123"},
      {"WAPPUSH=+447700900123/type=plmn@x", "+447700900123"},
      {"wappush=10.1.2.3/TYPE=IPv4@x", "10.1.2.3"},
      {"447700900123", "447700900123"},
      {"wappush=a@b.example/TYPE=USER@x", nullptr},
      {"wappush=44 77/TYPE=PLMN@x", nullptr},
      {"wappush=++44/TYPE=PLMN@x", nullptr},
      {"wappush=/TYPE=PLMN@x", nullptr},
  };
  for (const Case& c : cases) {
    std::string recipient;
    // Only success or failure is checked for every row; the recipient text is compared only when
    // one is expected.
    EXPECT_EQ(PapRecipient(c.value, recipient), c.recipient != nullptr) << c.value;
    if (c.recipient != nullptr) {
      EXPECT_EQ(recipient, c.recipient) << c.value;
    }
  }
}

// Each request passes all checks before the one named by its error. This pins down the order in
// which ParsePapRequest tests a request.
TEST(PapRequest, RefusalsInOrder) {
  const std::string good_control = Control(Address("wappush=447700900123/TYPE=PLMN@x"));
  struct Case {
    std::string request;
    const char* error;
  } cases[] = {
      {"GET /PAP HTTP/1.0\r\n\r\n",
       "Unsupported or invalid Push Access Protocol (PAP) request - missing content type"},
      {"POST /PAP HTTP/1.0\r\nContent-Type: application/xml\r\n\r\n<pap/>",
       "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart"},
      {Request(good_control, kSiHeaders, kSic, "multipart/related; type=x"),
       "Multipart MIME boundary invalid or missing"},
      {"POST /PAP HTTP/1.0\r\nContent-Type: multipart/related; boundary=q\r\n\r\nno parts",
       "Invalid MIME boundary"},
      {"POST /PAP HTTP/1.0\r\nContent-Type: multipart/related; boundary=q\r\n\r\n--q\r\n<pap/>",
       "Closing MIME boundary not found"},
      {"POST /PAP HTTP/1.0\r\nContent-Type: multipart/related; boundary=q\r\n\r\n--q\r\n<pap/>"
       "\r\n--q\r\nContent-Type: text/plain\r\n\r\nx",
       "Closing MIME boundary for push content part not found"},
      {Request(Control(Address("wappush=x@y/TYPE=USER@z")), kSiHeaders, kSic),
       "No valid push recipients"},
      {Request(good_control, kSiHeaders, ""), "Invalid push content"},
      {Request(good_control, "X-Wap-Application-ID: 4\r\n", "abc"), "Invalid push content"},
  };
  // A fresh PapRequest per case, so no field from an earlier case can mask a failure.
  for (const Case& c : cases) {
    PapRequest request;
    std::string error;
    EXPECT_FALSE(ParsePapRequest(c.request, request, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// Content-Length in the content part's headers may shorten the content but never lengthen it.
TEST(PapRequest, ContentLengthAndTrailingLineEnd) {
  const std::string control = Control(Address("447700900123"), "");
  PapRequest request;
  std::string error;
  ASSERT_TRUE(ParsePapRequest(Request(control, "Content-Type: text/plain\r\n", "abc\r\n"),
                              request, error));
  EXPECT_EQ(request.content, "abc\r\n");  // only the line end before the boundary goes
  ASSERT_TRUE(ParsePapRequest(
      Request(control, "Content-Type: text/plain\r\nContent-Length: 2\r\n", "abc"), request,
      error));
  // Content-Length 2 keeps the first two of the three octets.
  EXPECT_EQ(request.content, "ab");
  ASSERT_TRUE(ParsePapRequest(
      Request(control, "Content-Type: text/plain\r\nContent-Length: 999\r\n", "abc"), request,
      error));
  EXPECT_EQ(request.content, "abc\r\n");  // never past the closing boundary
  // The control here had an empty push-id, so the accepted reply names "unknown".
  EXPECT_NE(PapAcceptedReply(request.push_id).find("push-id=\"unknown\""), std::string::npos);
}

TEST(PapPdu, HeadersAndCompiledContent) {
  PapRequest request;
  request.media_type = "text/plain";
  request.content = "hi";
  request.initiator_uri = std::string(140, 'u');  // headers past 127 octets
  request.push_flag = 2;
  std::vector<uint8_t> pdu;
  std::string error;
  ASSERT_TRUE(BuildPapPdu(request, 1, pdu, error)) << error;
  // Content type (1) + initiator URI (142) + push flag (2) = 145 octets,
  // the uintvar 81 11; then text/plain (83), B1 and the URI, Push-Flag B4 82.
  const std::string hex = PushHex(pdu);
  EXPECT_EQ(hex.substr(0, 12), "0106811183B1");
  // The 280 hex digits skip the 140 'u' octets. The next ten digits are the URI's terminating
  // zero, the Push-Flag field and the content "hi".
  EXPECT_EQ(hex.substr(12 + 280, 10), "00B4826869");

  request = PapRequest();
  request.media_type = "text/vnd.wap.si";
  request.content = "<si><indication href=\"http://a.example/x\">Hi</indication></si>";
  ASSERT_TRUE(BuildPapPdu(request, 1, pdu, error)) << error;
  // The header length is one octet here: only the content type is present, as no application id,
  // URI or flag is set. The compiled SI follows.
  EXPECT_EQ(PushHex(pdu).substr(0, 16), "010601AE02056A00");
  // An XML push type whose document compiles to nothing is refused with the same text as bad
  // content in a request.
  request.content = "<nothing/>";
  EXPECT_FALSE(BuildPapPdu(request, 1, pdu, error));
  EXPECT_EQ(error, "Invalid push content");
}

TEST(PapReplies, EscapedTexts) {
  const std::string accepted = PapAcceptedReply("a\"<b>&");
  EXPECT_EQ(accepted.rfind("HTTP/1.0 202 Accepted\r\n", 0), 0u);
  EXPECT_NE(accepted.find("push-id=\"a&quot;&lt;b&gt;&amp;\""), std::string::npos);
  const std::string refused = PapBadMessageReply("x\"y");
  EXPECT_EQ(refused.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_NE(refused.find("desc=\"x&quot;y\""), std::string::npos);
  // The Content-length header (spelled with a lowercase l) must equal the octets after the blank
  // line.
  const size_t body = refused.find("\r\n\r\n") + 4;
  EXPECT_NE(refused.find("Content-length: " + std::to_string(refused.size() - body)),
            std::string::npos);
}

TEST(PapFuzzCorpus, EveryInputKeepsTheProperties) {
  // Every stored fuzz input is run through the property check, which returns an empty text when
  // nothing is wrong.
  common::test::ReplayFuzzCorpus(ZINT_PAP_FUZZ_CORPUS_DIR,
                                 [](const std::vector<uint8_t>& data, const std::string&) {
                                   EXPECT_EQ(CheckPapRequestOnInput(data.data(), data.size()), "");
                                 });
}

}  // namespace
}  // namespace gw
