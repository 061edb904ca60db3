// Received PDUs: deliveries, status reports, truncated and hostile input.
#include "gateway/links/modem/modem_pdu_decode.h"

#include <gtest/gtest.h>

namespace gw::modem {
namespace {

using Kind = DecodedPdu::Kind;

TEST(DecodeReceivedPdu, Deliveries) {
  struct Case {
    const char* pdu;
    bool alpha_bug;
    const char* sender;
    bool is_text;
    const char* text_or_data;
    const char* udh;
  } cases[] = {
      {"07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07", false,
       "+31641600986", true, "How are you?", ""},
      // Alphanumeric sender: 7 semi-octets, or 4 octets on a modem with the length bug.
      {"0791447700090000" "0407D049B7F90D" "0000" "62211071000000" "02E834", false, "Info", true,
       "hi", ""},
      {"0791447700090000" "0404D049B7F90D" "0000" "62211071000000" "02E834", true, "Info", true,
       "hi", ""},
      // 8-bit data with a concatenation header.
      {"00" "4404812143" "0004" "62211071000000" "08" "050003A10201" "CAFE", false, "1234", false,
       "CAFE", "050003A10201"},
      // UCS-2 without header: handed on as hex.
      {"00" "0404812143" "0008" "62211071000000" "04" "00680069", false, "1234", false, "00680069",
       ""},
  };
  for (const Case& c : cases) {
    DecodeOptions options;
    options.alpha_sender_bug = c.alpha_bug;
    const DecodedPdu d = DecodeReceivedPdu(c.pdu, options);
    ASSERT_EQ(d.kind, Kind::kDeliver) << c.pdu;
    EXPECT_EQ(d.sender, c.sender) << c.pdu;
    EXPECT_EQ(d.is_text, c.is_text) << c.pdu;
    EXPECT_EQ(c.is_text ? d.text : d.data_hex, c.text_or_data) << c.pdu;
    EXPECT_EQ(d.udh_hex, c.udh) << c.pdu;
  }
  EXPECT_EQ(DecodeReceivedPdu(cases[0].pdu, {}).smsc, "+31624000000");
}

TEST(DecodeReceivedPdu, StatusReports) {
  const std::string body = "06" "2A" "0C91447700091032" "62211071000000" "99101150000000";
  DecodedPdu d = DecodeReceivedPdu("0791447700090000" + body + "00", {});
  ASSERT_EQ(d.kind, Kind::kStatusReport);
  EXPECT_EQ(d.reference, 0x2A);
  EXPECT_EQ(d.recipient, "+447700900123");
  EXPECT_EQ(d.submitted.year, 2026);
  EXPECT_EQ(d.discharged.year, 1999);
  EXPECT_EQ(d.submitted.key, "1A0C01110000" "00");
  EXPECT_EQ(ReceiptText(d, "0000ABCD"),
            "id:0000ABCD sub:001 dlvrd:001 submit date:2612011700 done date:9901110500 "
            "stat:DELIVRD err:000");
  EXPECT_EQ(ReportText(d),
            "Report: +447700900123 SMSC: +447700900000 Submitted: 2026-12-01 17:00:00 +0000 "
            "Reported: 1999-01-11 05:00:00 +0000 Status: 00 (Delivered)");

  // A report that came without its service-centre field.
  d = DecodeReceivedPdu("062A0C81447700091032" "62211071000000" "99101150000000" "40", {});
  ASSERT_EQ(d.kind, Kind::kStatusReport);
  EXPECT_TRUE(d.smsc_dropped);
  EXPECT_FALSE(IsDeliveredStatus(d.status));
  EXPECT_EQ(ReceiptText(d, ""),
            "id:unknown sub:001 dlvrd:000 submit date:2612011700 done date:9901110500 "
            "stat:REJECTD err:040");
  EXPECT_TRUE(IsTemporaryStatus(0x21));
  EXPECT_STREQ(StatusText(0x21), "(Temp Error: Recipient Busy)");
  EXPECT_STREQ(StatusText(50), "(Temp Error: Unknown error)");
  EXPECT_STREQ(StatusText(200), "(Error: Message not Delivered)");
}

TEST(DecodeReceivedPdu, ShortAndHostileInput) {
  struct Case {
    const char* pdu;
    Kind kind;
  } cases[] = {
      {"", Kind::kEmpty},
      {"zz", Kind::kEmpty},
      {"07914477", Kind::kTruncated},                      // service centre cut short
      {"0004FF81", Kind::kTruncated},                      // 255-digit sender, 2 octets there
      {"0004FFD0", Kind::kTruncated},                      // alphanumeric, same
      {"00040381214300006221107100", Kind::kTruncated},    // ends in the time stamp
      {"0003", Kind::kOtherType},
      {"00060C0C91447700091032", Kind::kTruncated},       // report without its times
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeReceivedPdu(c.pdu, {}).kind, c.kind) << c.pdu;
  // A user data length beyond the octets there takes only what is there.
  const DecodedPdu d = DecodeReceivedPdu("00" "0403812143" "0000" "62211071000000" "FF" "E834", {});
  ASSERT_EQ(d.kind, Kind::kDeliver);
  EXPECT_EQ(d.text, "hi");
  EXPECT_TRUE(IsValidPhoneNumber("+123"));
  EXPECT_FALSE(IsValidPhoneNumber("+"));
  EXPECT_FALSE(IsValidPhoneNumber("12a"));
}

}  // namespace
}  // namespace gw::modem
