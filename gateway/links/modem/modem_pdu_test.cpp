// SMS-SUBMIT PDUs, validity octets, addresses and user data headers.
#include "gateway/links/modem/modem_pdu.h"

#include <gtest/gtest.h>

namespace gw::modem {
namespace {

// Base request: international destination and centre, with the text "hi", which packs to E834.
SubmitRequest Hi() {
  SubmitRequest r;
  r.destination = "+447700900123";
  r.smsc = "+447700900000";
  r.user_data = "hi";
  return r;
}

TEST(BuildSubmitPdu, FirstMessageOfTheProcess) {
  // Resetting the counter makes this build's reference 01 and the next one's 02.
  SetMessageReferenceCounter(0);
  std::string pdu;
  unsigned length = 0;
  ASSERT_EQ(BuildSubmitPdu(Hi(), pdu, length), PduStatus::kOk);
  // Centre field, first octet 01 (SUBMIT, no validity), reference, destination, PID 00, DCS 00,
  // length 02 and the packed text; length is the 15 TPDU octets, centre excluded.
  EXPECT_EQ(pdu, "0791447700090000" "01010C91447700091032000002E834");
  EXPECT_EQ(length, 15u);

  SubmitRequest no_smsc = Hi();
  // omit_smsc drops the centre field entirely, with not even a zero length octet.
  no_smsc.omit_smsc = true;
  ASSERT_EQ(BuildSubmitPdu(no_smsc, pdu, length), PduStatus::kOk);
  EXPECT_EQ(pdu, "01020C91447700091032000002E834");
  EXPECT_EQ(length, 15u);

  SubmitRequest empty_smsc = Hi();
  // An empty centre still writes its length octet 00, and zero_reference forces reference 00, so
  // the PDU starts "00" "01" "00".
  empty_smsc.smsc = "";
  empty_smsc.zero_reference = true;
  ASSERT_EQ(BuildSubmitPdu(empty_smsc, pdu, length), PduStatus::kOk);
  EXPECT_EQ(pdu.substr(0, 6), "000100");
}

// Bit 0x10 of the first octet marks a relative validity octet and 0x20 a status-report request;
// strings that do not parse ("0h", "h", "2", "2 d") leave out both the bit and the octet. "90m"
// gives 0x12, (18 + 1) * 5 = 95 minutes; "2d" gives 0xA8, 168 - 166 = 2 days.
TEST(BuildSubmitPdu, FirstOctetAndValidity) {
  struct Case {
    const char* validity;
    bool report;
    const char* first_octet;
    const char* validity_octet;  // "" when none
  } cases[] = {
      {"2d", true, "31", "A8"},  {"90m", false, "11", "12"}, {"12h", false, "11", "8F"},
      {"1h", false, "11", "0C"}, {"31d", false, "11", "C4"}, {"24h", false, "11", "A7"},
      {"5m", false, "11", "01"}, {"0h", false, "01", ""},    {"h", false, "01", ""},
      {"2", false, "01", ""},    {"2 d", false, "01", ""},   {"48h", false, "11", "A7"},
      {"9999m", false, "11", "90"},
  };
  for (const Case& c : cases) {
    SubmitRequest r = Hi();
    r.validity = c.validity;
    r.status_report = c.report;
    r.omit_smsc = true;
    std::string pdu;
    unsigned length = 0;
    ASSERT_EQ(BuildSubmitPdu(r, pdu, length), PduStatus::kOk);
    EXPECT_EQ(pdu.substr(0, 2), c.first_octet) << c.validity;
    // first(2) MR(2) DA(2+2+12) PID(2) DCS(2)
    const std::string after = pdu.substr(24);
    if (*c.validity_octet) {
      EXPECT_EQ(after.substr(0, 2), c.validity_octet) << c.validity;
      EXPECT_EQ(after.substr(2, 2), "02") << c.validity;
    } else {
      EXPECT_EQ(after.substr(0, 2), "02") << c.validity;
    }
  }
}

TEST(BuildSubmitPdu, UserDataLengths) {
  struct Case {
    const char* data;
    bool udh;
    uint8_t dcs;
    const char* expected_tail;  // UDL and user data
  } cases[] = {
      {"050003A10201", true, 0x04, "06050003A10201"},
      {"050003A10201", true, 0x00, "08050003A1020100"},
      // Seven packed octets ending in a zero septet: 7 septets, not 8.
      {"C8329BFD065D00", false, 0x00, "07C8329BFD065D00"},
      {"", false, 0x04, "00"},
  };
  for (const Case& c : cases) {
    SubmitRequest r = Hi();
    r.omit_smsc = true;
    r.is_text = false;
    r.has_udh = c.udh;
    r.dcs = c.dcs;
    r.user_data = c.data;
    std::string pdu;
    unsigned length = 0;
    ASSERT_EQ(BuildSubmitPdu(r, pdu, length), PduStatus::kOk);
    EXPECT_EQ(pdu.substr(24), c.expected_tail) << c.data;
    // With the centre omitted, the whole PDU is the TPDU.
    EXPECT_EQ(length, pdu.size() / 2);
  }
}

TEST(BuildSubmitPdu, RefusesUserDataOverOneMessage) {
  // Counter 7: the two accepted builds take 8 and 9 and the refusals take none, leaving 10 next.
  SetMessageReferenceCounter(7);
  std::string pdu, error;
  unsigned length = 0;
  SubmitRequest text = Hi();
  text.user_data = std::string(160, 'a');
  EXPECT_EQ(BuildSubmitPdu(text, pdu, length, &error), PduStatus::kOk);
  text.user_data = std::string(159, 'a') + "[";  // the escape makes it 161 septets
  EXPECT_EQ(BuildSubmitPdu(text, pdu, length, &error), PduStatus::kUserDataTooLong);
  EXPECT_TRUE(pdu.empty());
  EXPECT_NE(error.find("160"), std::string::npos);

  SubmitRequest ucs2 = Hi();
  ucs2.dcs = 0x08;
  ucs2.is_text = false;
  // 282 hex digits are 141 octets, one over the 140 a message holds; 280 digits fit and give
  // length 0x8C.
  ucs2.user_data = std::string(282, '0');
  EXPECT_EQ(BuildSubmitPdu(ucs2, pdu, length, &error), PduStatus::kUserDataTooLong);
  ucs2.user_data.resize(280);
  EXPECT_EQ(BuildSubmitPdu(ucs2, pdu, length, &error), PduStatus::kOk);
  // 16 hex digits of centre plus 24 of TPDU reach the length octet.
  EXPECT_EQ(pdu.substr(16 + 24, 2), "8C");
  // Two PDUs were built: the refusals used up no reference.
  EXPECT_EQ(NextMessageReference(), 10);
}

// A text under a UCS-2 coding goes as UTF-16 code values, whatever other
// bits the coding has; past 70 of them it is refused, never cut.
TEST(BuildSubmitPdu, Ucs2TextIsUtf16) {
  // Offset 22 is the DCS, after first octet, reference, 16 digits of destination and PID. DCS 0x18
  // still counts as UCS-2, a four-byte UTF-8 sequence becomes the pair D83D DE00, and 70
  // characters fill exactly 0x8C octets.
  struct Case {
    uint8_t dcs;
    std::string text;
    const char* expected_tail;  // DCS, UDL and user data
  } cases[] = {
      {0x08, "Καλη", "0808039A03B103BB03B7"},
      {0x18, "a\xF0\x9F\x98\x80", "18060061D83DDE00"},  // a surrogate pair
      {0x08, std::string(70, 'a'), nullptr},
  };
  for (const Case& c : cases) {
    SubmitRequest r = Hi();
    r.omit_smsc = true;
    r.dcs = c.dcs;
    r.user_data = c.text;
    std::string pdu;
    unsigned length = 0;
    ASSERT_EQ(BuildSubmitPdu(r, pdu, length), PduStatus::kOk) << c.text;
    if (c.expected_tail) EXPECT_EQ(pdu.substr(22), c.expected_tail);
    else EXPECT_EQ(pdu.substr(22, 4), "088C");
  }
  SubmitRequest r = Hi();
  r.dcs = 0x08;
  // 69 code values plus a surrogate pair's two make 71, or 142 octets, which is refused rather
  // than cut.
  r.user_data = std::string(69, 'a') + "\xF0\x9F\x98\x80";  // 71 code values
  std::string pdu, error;
  unsigned length = 0;
  EXPECT_EQ(BuildSubmitPdu(r, pdu, length, &error), PduStatus::kUserDataTooLong);
  EXPECT_NE(error.find("142 octets"), std::string::npos) << error;
}

TEST(MessageReference, SkipsZero) {
  // References wrap from 255 to 1, never 0.
  SetMessageReferenceCounter(254);
  EXPECT_EQ(NextMessageReference(), 255);
  EXPECT_EQ(NextMessageReference(), 1);
}

TEST(EncodeSemiOctetAddress, Forms) {
  // "12345" gives 5 digits, type 0x81 and low nibble first with an F filler; an empty address is
  // only a zero length octet.
  EXPECT_EQ(EncodeSemiOctetAddress("12345"), "05812143F5");
  EXPECT_EQ(EncodeSemiOctetAddress("+447700900123"), "0C91447700091032");
  EXPECT_EQ(EncodeSemiOctetAddress(""), "00");
  // HexDigit 0 is the high nibble, 1 the low.
  EXPECT_EQ(HexDigit(0, 0xA7), 'A');
  EXPECT_EQ(HexDigit(1, 0xA7), '7');
  const uint8_t bytes[] = {0x00, 0xFF, 0x1A};
  EXPECT_EQ(BytesToHex(bytes, 3), "00FF1A");
}

// In these cases true comes only with a complete concatenation element. A ports-only header gives
// false yet fills its ports, a short element fills what is there, and a 16-bit reference 0x01F4 is
// expected as 0xF4.
TEST(ParseUdh, Elements) {
  struct Case {
    const char* hex;
    bool result;
    UdhInfo want;
  } cases[] = {
      {"0500034B0302", true, {0x4B, 3, 2, 0, 0}},
      {"06080401F40302", true, {0xF4, 3, 2, 0, 0}},
      {"060504158A0000", false, {0, 0, 0, 5514, 0}},
      {"0B0504158A23F00003A10201", true, {0xA1, 2, 1, 5514, 9200}},
      {"0504020B8400", false, {}},           // 8-bit ports are skipped
      {"", false, {}},
      {"zz0003010201", false, {}},
      {"0500030102", false, {0x01, 2, 0, 0, 0}},  // missing octets read as 0
      {"FF00FF00FF00FF", false, {0, 255, 0, 0, 0}},  // lengths past the end
  };
  for (const Case& c : cases) {
    UdhInfo info;
    EXPECT_EQ(ParseUdh(c.hex, info), c.result) << c.hex;
    EXPECT_EQ(info.reference, c.want.reference) << c.hex;
    EXPECT_EQ(info.total, c.want.total) << c.hex;
    EXPECT_EQ(info.sequence, c.want.sequence) << c.hex;
    EXPECT_EQ(info.destination_port, c.want.destination_port) << c.hex;
    EXPECT_EQ(info.originator_port, c.want.originator_port) << c.hex;
  }
}

}  // namespace
}  // namespace gw::modem
