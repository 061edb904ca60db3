// The WTP and WSP codecs: round trips of every PDU kind, the hostile
// datagrams a gateway might send, requests read from text and answers
// written as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/vadrin/wsp_pdu.h"
#include "libs/vadrin/wtp_pdu.h"

namespace vadrin {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(WtpPdu, EveryKindRoundTrips) {
  const uint8_t payload[] = {0x60, 0x01, 0x02};
  std::vector<WtpPdu> cases(7);
  cases[0].type = WtpType::Invoke, cases[0].tid = 0x1234, cases[0].tid_new = true, cases[0].ttr = false,
  cases[0].gtr = true;
  cases[1].type = WtpType::Result, cases[1].tid = 0x9234, cases[1].rid = true;
  cases[2].type = WtpType::Ack, cases[2].tid = 0x0001, cases[2].tid_flag = true, cases[2].ttr = false;
  cases[3].type = WtpType::Ack, cases[3].tid = 0x8001, cases[3].has_psn = true, cases[3].psn = 7,
  cases[3].ttr = false;
  cases[4].type = WtpType::Abort, cases[4].tid = 0x7FFF, cases[4].abort_type = 1, cases[4].abort_reason = 0xE2,
  cases[4].ttr = false;
  cases[5].type = WtpType::SegInvoke, cases[5].tid = 0x0042, cases[5].psn = 200;
  cases[6].type = WtpType::Nack, cases[6].tid = 0x8042, cases[6].missing = {1, 3, 9}, cases[6].ttr = false;
  for (WtpPdu& pdu : cases) {
    if (pdu.type == WtpType::Invoke || pdu.type == WtpType::Result || pdu.type == WtpType::SegInvoke) {
      pdu.data = payload;
      pdu.data_length = sizeof payload;
    }
    Bytes wire;
    EncodeWtp(pdu, wire);
    WtpPdu back;
    ASSERT_EQ(DecodeWtp(wire.data(), wire.data() + wire.size(), back), WtpDecode::Ok);
    SCOPED_TRACE(static_cast<int>(pdu.type));
    EXPECT_EQ(back.type, pdu.type);
    EXPECT_EQ(back.tid, pdu.tid);
    EXPECT_EQ(back.gtr, pdu.gtr);
    EXPECT_EQ(back.ttr, pdu.ttr);
    EXPECT_EQ(back.rid, pdu.rid);
    EXPECT_EQ(back.tid_flag, pdu.tid_flag);
    EXPECT_EQ(back.has_psn, pdu.has_psn);
    EXPECT_EQ(back.psn, pdu.psn);
    EXPECT_EQ(back.missing, pdu.missing);
    EXPECT_EQ(back.abort_reason, pdu.abort_reason);
    EXPECT_EQ(Bytes(back.data, back.data + back.data_length), Bytes(pdu.data, pdu.data + pdu.data_length));
  }
}

TEST(WtpPdu, CutOrUnknownDatagramsAreRefused) {
  const std::vector<std::pair<Bytes, WtpDecode>> cases = {
      {{}, WtpDecode::Short},
      {{0x0A, 0x00}, WtpDecode::Short},                 // Invoke cut inside its TID
      {{0x0A, 0x00, 0x01}, WtpDecode::Short},           // Invoke without its fourth octet
      {{0x0A, 0x00, 0x01, 0x52}, WtpDecode::Unsupported},  // WTP version 1
      {{0x00, 0x00, 0x01}, WtpDecode::Unsupported},     // type 0
      {{0x40, 0x00, 0x01}, WtpDecode::Unsupported},     // type 8
      {{0x3A, 0x00, 0x01, 0x05, 0x01}, WtpDecode::Short},  // Nack listing 5 packets, one there
      {{0x98, 0x00, 0x01}, WtpDecode::Short},           // Ack announcing a TPI that is missing
      {{0x98, 0x00, 0x01, 0x1C, 0x09}, WtpDecode::Short},  // long TPI of 9 octets, none there
      {{0x98, 0x00, 0x01, 0x19}, WtpDecode::Short},     // PSN TPI without its octet
  };
  for (const auto& [bytes, expected] : cases) {
    WtpPdu pdu;
    EXPECT_EQ(DecodeWtp(bytes.data(), bytes.data() + bytes.size(), pdu), expected) << testing::PrintToString(bytes);
  }
}

TEST(WspPdu, PostFromRequestText) {
  const std::string text =
      "POST http://relay.test/mm1 HTTP/1.1\r\nContent-Length: 3\r\n"
      "Content-Type: application/vnd.wap.mms-message\r\nX-Test:  a b \r\n\r\nXYZ";
  HttpRequestText request;
  ASSERT_TRUE(ParseRequestText(text, request));
  Bytes pdu;
  ASSERT_TRUE(EncodeMethod(request, pdu));
  const std::string uri = "http://relay.test/mm1";
  Bytes expected = {kWspPost, static_cast<uint8_t>(uri.size()), 1 + 11};
  expected.insert(expected.end(), uri.begin(), uri.end());
  expected.push_back(0xBE);  // application/vnd.wap.mms-message
  for (const char* s : {"X-Test", "a b"}) {
    expected.insert(expected.end(), s, s + std::char_traits<char>::length(s));
    expected.push_back(0);
  }
  expected.insert(expected.end(), {'X', 'Y', 'Z'});
  EXPECT_EQ(pdu, expected);

  for (const char* bad : {"POST\r\n\r\n", "POST http://x/ FTP/1\r\n\r\n", "GET http://x/ HTTP/1.1\r\nNoColon\r\n\r\n",
                          "GET http://x/ HTTP/1.1\r\n"}) {
    EXPECT_FALSE(ParseRequestText(bad, request)) << bad;
  }
  ASSERT_TRUE(ParseRequestText("PUT http://x/ HTTP/1.1\r\n\r\n", request));
  EXPECT_FALSE(EncodeMethod(request, pdu));
}

TEST(WspPdu, ReplyBecomesAnswerText) {
  // 200, Content-Type text, Content-Length 0x0D short integer, a
  // well-known Date (long integer, not carried), an application header.
  Bytes pdu = {kWspReply, 0x20, 0};
  Bytes headers = {'a', '/', 'b', 0, 0x8D, 0x83, 0x92, 0x04, 0x3B, 0x9A, 0xCA, 0x00};
  // The second header would add a line and a body of its own: dropped.
  for (const char* s : {"X-Nokia-QUIB-Message-Id", "id-7", "X-Evil", "a\r\n\r\nbody"}) {
    headers.insert(headers.end(), s, s + std::char_traits<char>::length(s));
    headers.push_back(0);
  }
  pdu[2] = static_cast<uint8_t>(headers.size());
  pdu.insert(pdu.end(), headers.begin(), headers.end());
  pdu.insert(pdu.end(), {'b', 'o', 'd'});
  WspReply reply;
  ASSERT_EQ(DecodeReply(pdu.data(), pdu.data() + pdu.size(), reply), WspDecode::Ok);
  EXPECT_EQ(ReplyToHttpText(reply),
            "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nX-Nokia-QUIB-Message-Id: id-7\r\n"
            "Content-Length: 3\r\n\r\nbod");

  // A headers length past the end, a cut content type, another PDU.
  for (const Bytes& bad : {Bytes{kWspReply, 0x20, 0x09, 'a'}, Bytes{kWspReply, 0x20, 0x02, 0x1F, 0x05},
                           Bytes{kWspReply}}) {
    EXPECT_EQ(DecodeReply(bad.data(), bad.data() + bad.size(), reply), WspDecode::Malformed);
  }
  const Bytes other = {kWspConnectReply, 1, 0, 0};
  EXPECT_EQ(DecodeReply(other.data(), other.data() + other.size(), reply), WspDecode::Unexpected);
}

TEST(WspPdu, StatusOctets) {
  for (uint16_t status : {100, 200, 204, 302, 400, 404, 415, 416, 417, 500, 504}) {
    EXPECT_EQ(HttpStatusOfOctet(WspStatusOctet(status)), status);
  }
  EXPECT_EQ(WspStatusOctet(299), 0);
  EXPECT_EQ(HttpStatusOfOctet(0x00), 0);
}

}  // namespace
}  // namespace vadrin
