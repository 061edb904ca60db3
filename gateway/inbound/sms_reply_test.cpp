// Tests of 2-way replies: segmentation and the queue files they become.
#include <gtest/gtest.h>

#include "common/text/gsm7.h"
#include "gateway/inbound/inbound_test_env.h"
#include "gateway/inbound/sms_reply.h"

namespace gw {
namespace {

// Expected lengths are hex characters of packed user data, except the first case, whose unsplit
// text is queued as it is. 200 letters with the 6-octet header: 1 fill bit + 153 × 7 = 1072 bits =
// 134 octets = 268 hex, then 1 + 47 × 7 = 330 bits, rounded up to 42 octets = 84. With 16-bit
// references: 152 × 7 = 1064 bits = 266 hex, then 48 × 7 = 336 bits = 84.
TEST(SegmentReplyTest, PartSizes) {
  ReplySettings plain;
  ReplySettings ref16;
  ref16.concat_ref_16bit = true;
  struct Case {
    const char* what;
    std::string text;
    ReplySettings settings;
    bool unicode;
    std::vector<size_t> hex_lengths;
  };
  const Case cases[] = {
      {"short GSM stays text", std::string(160, 'a'), plain, false, {160}},
      {"200 GSM characters: 153 + 47 septets", std::string(200, 'a'), plain, false, {268, 84}},
      {"16-bit references take 152", std::string(200, 'a'), ref16, false, {266, 84}},
      {"71 UCS-2 units", std::string(71 * 2, '\0'), plain, true, {67 * 4, 4 * 4}},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // The Unicode case is rebuilt as 71 Zhe, two UTF-8 bytes each, which splits into 67 + 4 units.
    if (c.unicode) {
      text.clear();
      for (int i = 0; i < 71; ++i) text += "\xD0\x96";  // Cyrillic Zhe
    }
    ReplyParts parts = SegmentReply(text, c.settings);
    EXPECT_EQ(parts.unicode, c.unicode) << c.what;
    std::vector<size_t> lengths;
    for (const std::string& d : parts.data) lengths.push_back(d.size());
    EXPECT_EQ(lengths, c.hex_lengths) << c.what;
  }
}

TEST(SegmentReplyTest, NeverSplitsEscapePairsOrSurrogatePairs) {
  // 152 letters then a euro sign (escape + code): the pair moves to part 2.
  std::string text = std::string(152, 'a') + "\xE2\x82\xAC" + std::string(20, 'b');
  ReplyParts parts = SegmentReply(text, ReplySettings());
  ASSERT_EQ(parts.data.size(), 2u);
  // Unpacked with the same 6-octet header offset that the packing used.
  common::Septets first = common::UnpackSeptets(parts.data[0], 200, 6);
  ASSERT_EQ(first.size(), 152u);
  EXPECT_EQ(first.back(), 'a');
  common::Septets second = common::UnpackSeptets(parts.data[1], 200, 6);
  EXPECT_EQ(second[0], common::kGsmEscape);

  // 66 Zhe then a character beyond U+FFFF: its pair moves to part 2.
  std::string wide;
  for (int i = 0; i < 66; ++i) wide += "\xD0\x96";
  wide += "\xF0\x9F\x98\x80" + std::string(10, 'x');
  ReplyParts units = SegmentReply(wide, ReplySettings());
  ASSERT_EQ(units.data.size(), 2u);
  // 66 units, not 67: the first chunk would otherwise have ended on the high surrogate.
  EXPECT_EQ(units.data[0].size(), 66u * 4);
  EXPECT_EQ(units.data[1].substr(0, 8), "D83DDE00");
}

TEST(SegmentReplyTest, AlternativePackingStartsWithACarriageReturn) {
  ReplySettings alt;
  alt.alt_long_text = true;
  alt.long_text_dcs = 0xF0;
  ReplyParts parts = SegmentReply(std::string(170, 'a'), alt);
  ASSERT_EQ(parts.data.size(), 2u);
  EXPECT_EQ(parts.dcs, 0xF0);
  // 0x0D shifted past one fill bit is 0x1A.
  EXPECT_EQ(parts.data[0].substr(0, 2), "1A");  // CR after one fill bit
  // After the carriage return's octet the text is octet-aligned, so it unpacks at offset 0.
  EXPECT_EQ(common::UnpackSeptets(parts.data[0].substr(2), 200, 0).size(), 152u);
}

using BuildSMSReplyTest = test::InboundTest;

TEST_F(BuildSMSReplyTest, LongReplyBecomesSegmentFilesOfOneReference) {
  BuildSMSReply("447700", "1234", std::string(200, 'z'), "SMPP - h:1", "SMPPOption_a=1");
  std::vector<std::string> files = Files(QueueRoot());
  ASSERT_EQ(files.size(), 2u);
  std::string udh1, udh2;
  for (const std::string& name : files) {
    // Both files carry segment names.
    EXPECT_EQ(name.rfind("SAR-", 0), 0u) << name;
    std::string file = ReadFile(QueueRoot() + name);
    for (const char* line : {"SubmittedBy=Auto-response to 447700\r\n",
                             "SubmitUser=localsystem-2way\r\n", "Sender=1234\r\n",
                             "PhoneNumber=447700\r\n", "Binary=1\r\n", "pid=00\r\n",
                             "SMSCRoute=SMPP - h:1\r\n", "SMPPOptions=SMPPOption_a=1\r\n"}) {
      EXPECT_NE(file.find(line), std::string::npos) << line << " in\n" << file;
    }
    size_t udh = file.find("UDH=050003");
    ASSERT_NE(udh, std::string::npos);
    (name.find("-2-1.") != std::string::npos ? udh1 : udh2) = file.substr(udh + 10, 6);
  }
  // Both parts carry one reference.
  EXPECT_EQ(udh1.substr(0, 2), udh2.substr(0, 2));
  EXPECT_EQ(udh1.substr(2), "0201");
  EXPECT_EQ(udh2.substr(2), "0202");
}

// An empty sender, route and options leave their lines out, a short text gets no UDH or Binary
// line, and the line break in Data is escaped.
TEST_F(BuildSMSReplyTest, ShortReplyIsOneTextFile) {
  BuildSMSReply("447700", "", "thanks\nbye", "", "");
  std::string file = OnlyFile(QueueRoot(), ".req");
  EXPECT_EQ(file,
            "[SMS]\r\nSubmittedBy=Auto-response to 447700\r\nSubmitUser=localsystem-2way\r\n"
            "PhoneNumber=447700\r\nData=thanks\\nbye\r\npid=00\r\ndcs=00\r\n");
}

}  // namespace
}  // namespace gw
