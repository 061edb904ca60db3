// The MM1 route's m-send-req and the judging of its answers.
#include "relay/routes/mm1/mm1_route.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "relay/mms/mms_fixtures_test.h"
#include "relay/mms/mms_pdu.h"

namespace relay {
namespace {

using test::Bytes;
using test::Cat;
using test::TextHeader;

// An m-send-req with fields of every version, To and Cc, and a body.
Bytes Message(bool content_type = true) {
  Bytes fields = Cat({{0x8C, 0x80}, TextHeader(0x98, "t"), {0x8D, 0x93}, TextHeader(0x97, "+15551234/TYPE=PLMN"),
                      TextHeader(0x82, "+15551235/TYPE=PLMN"), TextHeader(0x96, "Hi"), {0x8A, 0x82}, {0x8F, 0x82},
                      {0x86, 0x80}, {0x90, 0x80}, {0xA2, 0x80}, {0x9C, 0x80}, TextHeader(0xB7, "app"),
                      TextHeader(0xB8, "rapp"), {0xBA, 0x80}});
  // Content-Type is appended after every other field and just before the body, so the version test
  // can expect these bytes and the body to end each built PDU unchanged.
  if (content_type) fields.insert(fields.end(), {0x84, 0xA3});
  fields.insert(fields.end(), {0x00, 'B', 'O', 'D', 'Y'});
  return fields;
}

// The route recipients come from each case, while header_recipients stay fixed; each case
// therefore tests how the builder sorts route recipients into To, Cc and Bcc from the header
// lists.
RouteMessage Queued(const Bytes& pdu, std::vector<std::string> recipients) {
  RouteMessage message;
  message.pdu = pdu;
  message.recipients = std::move(recipients);
  // As the worker reads them: suffixes cut.
  message.header_recipients = {"TO:+15551234", "CC:+15551235", "CC:+15551234"};
  return message;
}

// Decodes a built PDU and joins its header lines with "\n", so that cases can search for "Name:
// value" text. The decode result is not looked at, so a PDU that does not decode shows up only as
// missing lines.
std::string Lines(const Bytes& pdu) {
  MmsPdu decoded;
  DecodeMmsPdu(pdu.data(), pdu.data() + pdu.size(), {}, decoded);
  std::string out;
  for (const std::string& line : decoded.headers.lines) out += line + "\n";
  return out;
}

// The size check comes first so that pdu.end() minus the tail's size never points before begin().
bool EndsWith(const Bytes& pdu, const Bytes& tail) {
  return pdu.size() >= tail.size() && std::equal(tail.begin(), tail.end(), pdu.end() - static_cast<long>(tail.size()));
}

TEST(BuildMm1SendReq, WhatEachVersionCopies) {
  // +15559999 is in none of the header lists, so it is expected as Bcc.
  const RouteMessage message = Queued(Message(), {"+15551234", "+15551235", "+15559999"});
  struct Case {
    uint8_t version;
    bool store, reply_charging, applic_id;
  } cases[] = {{0x90, false, false, false}, {0x91, false, true, false}, {0x92, true, true, false},
               {0x93, true, true, true}};
  for (const Case& c : cases) {
    Mm1PduInput input;
    input.version = c.version;
    input.transaction_id = 0x0A1B2C3D;
    input.sender = "+15550000/TYPE=PLMN";
    input.subject = "Hi";
    bool report = false;
    // Batch {0, 3} covers all three recipients. report must come back true on every version,
    // because the message asks for a delivery report.
    Bytes pdu = BuildMm1SendReq(message, {0, 3}, input, &report);
    std::string lines = Lines(pdu);
    // SCOPED_TRACE attaches the decoded lines to any failure in this iteration, which shows which
    // version broke.
    SCOPED_TRACE(lines);
    EXPECT_TRUE(report);
    EXPECT_NE(lines.find("Transaction-id: 0A1B2C3D"), std::string::npos);
    EXPECT_NE(lines.find("From: +15550000/TYPE=PLMN"), std::string::npos);
    // Listed as To and as Cc: To. Listed nowhere: Bcc.
    EXPECT_NE(lines.find("To: +15551234/TYPE=PLMN"), std::string::npos);
    EXPECT_NE(lines.find("Cc: +15551235/TYPE=PLMN"), std::string::npos);
    EXPECT_NE(lines.find("Bcc: +15559999/TYPE=PLMN"), std::string::npos);
    // +15551234 is listed under both TO and CC in header_recipients, and it must appear only as
    // To.
    EXPECT_EQ(lines.find("Cc: +15551234"), std::string::npos);
    EXPECT_NE(lines.find("Priority: high"), std::string::npos);
    EXPECT_EQ(lines.find("X-Mms-Store") != std::string::npos, c.store);
    EXPECT_EQ(lines.find("X-Mms-Reply-Charging") != std::string::npos, c.reply_charging);
    EXPECT_EQ(lines.find("X-Mms-Applic-ID") != std::string::npos, c.applic_id);
    // Content-Class is expected from the same version as Applic-ID, so this check reuses the
    // applic_id flag.
    EXPECT_EQ(lines.find("X-Mms-Content-Class") != std::string::npos, c.applic_id);
    EXPECT_TRUE(EndsWith(pdu, {0x84, 0xA3, 0x00, 'B', 'O', 'D', 'Y'}));
  }
}

TEST(BuildMm1SendReq, SenderSubjectBccAndContentType) {
  Mm1PduInput input;
  input.force_bcc = true;
  // The subject mixes a two-byte UTF-8 é with "=41" and "?=", which look like encoded-word syntax.
  // The expected bytes below show that the subject is written raw, not encoded.
  input.subject = "Caf\xC3\xA9 =41 ?= x";
  input.enable_read_receipt = false;
  // The second recipient is a mail address and is expected without a "/TYPE=PLMN" suffix.
  Bytes pdu = BuildMm1SendReq(Queued(Message(false), {"+15551234", "a@b.example"}), {0, 2}, input);
  // The sender is left empty, so From is expected as the insert-address token. The test searches
  // for these three bytes anywhere in the PDU.
  Bytes from = {0x89, 0x01, 0x81};
  EXPECT_NE(std::search(pdu.begin(), pdu.end(), from.begin(), from.end()), pdu.end());
  std::string lines = Lines(pdu);
  EXPECT_NE(lines.find("Bcc: +15551234/TYPE=PLMN"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Bcc: a@b.example\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("To:"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("X-Mms-Read-Report"), std::string::npos) << lines;
  // The UTF-8 subject written as it is: Value-length, utf-8, text, NUL.
  Bytes subject = {0x96, static_cast<uint8_t>(input.subject.size() + 2), 0xEA};
  test::Append(subject, input.subject);
  EXPECT_NE(std::search(pdu.begin(), pdu.end(), subject.begin(), subject.end()), pdu.end());
  // No Content-Type: multipart/related and no body.
  EXPECT_TRUE(EndsWith(pdu, {0x84, 0xB3}));
}

// The Content-Length always matches the body, and each header given must already end in CRLF.
std::string Answer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

TEST(JudgeMm1Response, Table) {
  const std::string mms = "Content-Type: application/vnd.wap.mms-message\r\n";
  // The lengths are given explicitly because these bodies hold NUL bytes, which would cut a
  // C-string constructor short.
  const std::string conf_id("\x8C\x81\x98t1\0\x8D\x92\x92\x80\x8Bpeer-1\0", 18);
  const std::string conf_ok("\x8C\x81\x98t1\0\x8D\x92\x92\x80", 10);
  // conf_error differs from conf_ok only in its last byte, and that byte alone turns Delivered
  // into Rejected.
  const std::string conf_error("\x8C\x81\x98t1\0\x8D\x92\x92\xE1", 10);
  struct Case {
    std::string response;
    Mm1Verdict verdict;
    std::string id;
    std::string error;
  } cases[] = {
      {Answer("200 OK", mms, conf_id), Mm1Verdict::Delivered, "peer-1", ""},
      {Answer("200 OK", mms, conf_ok), Mm1Verdict::Delivered, "", ""},
      {Answer("200 OK", mms, conf_error), Mm1Verdict::Rejected, "", "MM1 - MMS Response Status indicates error"},
      // An id without its NUL is no id; nothing is read past the answer.
      {Answer("200 OK", mms, std::string("\x8C\x81\x8Bpe", 5)), Mm1Verdict::Delivered, "", ""},
      // An MMS answer that is no m-send-conf is tried again.
      {Answer("200 OK", mms, "OK"), Mm1Verdict::Temporary, "", "MM1 - response is not an m-send-conf"},
      {Answer("200 OK", mms, ""), Mm1Verdict::Temporary, "", "MM1 - response is not an m-send-conf"},
      {Answer("200 OK", mms, std::string("\x8C\x80\x98t1\0\x8D\x92", 8)), Mm1Verdict::Temporary, "",
       "MM1 - response is not an m-send-conf"},
      {Answer("200 OK", mms, std::string("\x98t1\0\x8D\x92\x92\x80", 8)), Mm1Verdict::Temporary, "",
       "MM1 - response is not an m-send-conf"},
      {Answer("200 OK", "Content-Type: text/plain\r\n", "x"), Mm1Verdict::Rejected, "",
       "MM1 - invalid content type in response or no message-id"},
      {Answer("200 OK", "Content-Type: text/plain\r\nX-Nokia-QUIB-Message-Id: peer-2\r\n", "x"),
       Mm1Verdict::Delivered, "peer-2", ""},
      {Answer("200 OK", "X-Nokia-QUIB-Version: 1.0\r\n", ""), Mm1Verdict::Delivered, "", ""},
      {Answer("200 OK", "", ""), Mm1Verdict::Rejected, "", "MM1 - missing content type in response"},
      {Answer("500 Internal Server Error", "", ""), Mm1Verdict::Temporary, "",
       "MM1 - got unknown response - HTTP Status: 500 Internal Server Error"},
      {"", Mm1Verdict::Temporary, "", "MM1 - timeout waiting for response"},
  };
  // Every case uses the default through_gateway of false.
  for (const Case& c : cases) {
    Mm1Judgement j = JudgeMm1Response(c.response);
    EXPECT_EQ(j.verdict, c.verdict) << c.response;
    EXPECT_EQ(j.peer_id, c.id) << c.response;
    EXPECT_EQ(j.error, c.error) << c.response;
  }
}

}  // namespace
}  // namespace relay
