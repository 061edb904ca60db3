// Segmentation of web submissions: when a message is long, segment sizes
// and headers, and the boundaries that must never split a character.
#include "gateway/submit/web/segmentation.h"

#include <gtest/gtest.h>

#include "common/text/gsm7.h"
#include "common/text/ucs2.h"

namespace gw {
namespace {

constexpr uint8_t kRef = 0x5A;

SegmentedMessage Split(const MessageContent& content, const SegmentSettings& settings = {},
                       SegmentStatus expected = SegmentStatus::Ok) {
  SegmentedMessage out;
  EXPECT_EQ(SegmentMessage(content, kRef, settings, out), expected);
  return out;
}

MessageContent Text(const std::string& text, uint8_t dcs = 0) {
  MessageContent content;
  content.text = text;
  content.dcs = dcs;
  return content;
}

MessageContent Binary(const std::string& hex, const std::string& udh, uint8_t dcs) {
  MessageContent content;
  content.text = hex;
  content.udh = udh;
  content.binary = true;
  content.dcs = dcs;
  return content;
}

std::string Repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Septets carried by a 7-bit segment behind a header of header_octets.
common::Septets SegmentSeptets(const MessageSegment& segment, size_t header_octets) {
  return common::UnpackSeptets(segment.data, common::kMaxUnpackedSeptets, header_octets);
}

TEST(SegmentationTest, SevenBitTextFitsOrSplitsAt153Septets) {
  struct Case {
    size_t length;
    size_t segments;
    size_t last_septets;
  } cases[] = {{160, 1, 0}, {161, 2, 8}, {306, 2, 153}, {307, 3, 1}};
  for (const Case& c : cases) {
    SegmentedMessage out = Split(Text(std::string(c.length, 'a')));
    ASSERT_EQ(out.segments.size(), c.segments) << c.length;
    if (c.segments == 1) {
      EXPECT_EQ(out.segments[0].data, std::string(c.length, 'a'));
      EXPECT_FALSE(out.segments[0].binary);
      EXPECT_TRUE(out.segments[0].udh.empty());
      EXPECT_STREQ(out.log_kind, "Text");
      continue;
    }
    EXPECT_STREQ(out.log_kind, "LongText");
    for (size_t n = 0; n < c.segments; ++n) {
      const MessageSegment& segment = out.segments[n];
      char udh[16];
      std::snprintf(udh, sizeof udh, "0500035A%02X%02X", unsigned(c.segments), unsigned(n + 1));
      EXPECT_EQ(segment.udh, udh);
      EXPECT_TRUE(segment.binary);
      EXPECT_TRUE(segment.always_pid_dcs);
      size_t expected = n + 1 == c.segments ? c.last_septets : 153;
      EXPECT_EQ(SegmentSeptets(segment, 6).size(), expected) << c.length << " segment " << n;
    }
  }
}

TEST(SegmentationTest, EscapePairStaysInOneSegment) {
  // "[" is an escape pair; placed at septets 153 and 154 it would be cut.
  SegmentedMessage out = Split(Text(std::string(152, 'a') + "[" + std::string(20, 'b')));
  ASSERT_EQ(out.segments.size(), 2u);
  common::Septets first = SegmentSeptets(out.segments[0], 6);
  common::Septets second = SegmentSeptets(out.segments[1], 6);
  EXPECT_EQ(first.size(), 152u);
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second[0], common::kGsmEscape);
  EXPECT_EQ(common::GsmToUtf8(second).substr(0, 1), "[");
}

TEST(SegmentationTest, LongTextGoesWholeInOneHundredSegmentsOrIsRefused) {
  // An escape pair is never cut, so a segment of 153 septets takes 76
  // pairs: 7600 fill exactly 100 segments.
  SegmentedMessage out = Split(Text(std::string(7600, '[')));
  ASSERT_EQ(out.segments.size(), kMaxTextSegments);
  EXPECT_EQ(out.segments.back().udh, "0500035A6464");
  // One more pair needs a 101st segment: refused, nothing cut short.
  out = Split(Text(std::string(7601, '[')), {}, SegmentStatus::TextTooLong);
  EXPECT_TRUE(out.segments.empty());
  // UCS-2: 6700 code values fill 100 segments of 67; 8191 would need 123.
  out = Split(Text(std::string(6699, 'a') + "\u0436"));
  EXPECT_EQ(out.segments.size(), kMaxTextSegments);
  out = Split(Text(std::string(8190, 'a') + "\u0436"), {}, SegmentStatus::TextTooLong);
  EXPECT_TRUE(out.segments.empty());
}

TEST(SegmentationTest, SixteenBitReferenceAndAlternativePacking) {
  SegmentSettings sixteen;
  sixteen.concat_ref_16bit = true;
  SegmentedMessage out = Split(Text(std::string(200, 'a')), sixteen);
  ASSERT_EQ(out.segments.size(), 2u);
  EXPECT_EQ(out.segments[0].udh, "060804005A0201");
  EXPECT_EQ(SegmentSeptets(out.segments[0], 7).size(), 152u);

  SegmentSettings alternative;
  alternative.alt_long_text = true;
  out = Split(Text(std::string(200, 'a')), alternative);
  ASSERT_EQ(out.segments.size(), 2u);
  EXPECT_EQ(out.segments[0].udh, "0500035A0201");
  // One CR septet fills the bit after the 6-octet header, then 152 septets
  // from the next octet: 1 + 133 octets.
  EXPECT_EQ(out.segments[0].data.substr(0, 2), "1A");
  EXPECT_EQ(out.segments[0].data.size(), 2u * 134);
  EXPECT_EQ(common::UnpackSeptets(out.segments[0].data.substr(2), 200, 0).size(), 152u);
}

TEST(SegmentationTest, LongTextDcsReplacesZeroOnly) {
  SegmentSettings settings;
  settings.long_text_dcs = 0xF1;
  EXPECT_EQ(Split(Text(std::string(200, 'a')), settings).segments[0].dcs, 0xF1);
  EXPECT_EQ(Split(Text(std::string(200, 'a'), 0x10), settings).segments[0].dcs, 0x10);
  EXPECT_EQ(Split(Text("short"), settings).segments[0].dcs, 0);
}

TEST(SegmentationTest, Ucs2CodingKeepsTheClassAndIndication) {
  // Every result codes UCS-2: a class or flash coding turned into a GSM
  // 7-bit one would send the code values as septets.
  const struct {
    uint8_t dcs, ucs2;
  } cases[] = {
      {0x00, 0x08}, {0x01, 0x09}, {0x04, 0x08}, {0x10, 0x18}, {0x11, 0x19},
      {0x16, 0x1A}, {0x13, 0x1B}, {0x48, 0x48}, {0x60, 0x08},
      {0xF0, 0x18}, {0xF1, 0x19}, {0xF2, 0x1A}, {0xF3, 0x1B}, {0xF5, 0x19},
      {0xC0, 0xE0}, {0xC8, 0xE8}, {0xD3, 0xE3}, {0xE0, 0xE0}, {0xEB, 0xEB},
  };
  for (const auto& c : cases) EXPECT_EQ(Ucs2Dcs(c.dcs), c.ucs2) << std::hex << int{c.dcs};
}

TEST(SegmentationTest, Ucs2FitsSeventyOrSplitsAtSixtySeven) {
  const std::string zhe = "\xD0\x96";  // CYRILLIC CAPITAL LETTER ZHE
  SegmentedMessage one = Split(Text(Repeat(zhe, 70), 0x01));
  ASSERT_EQ(one.segments.size(), 1u);
  EXPECT_TRUE(one.ucs2);
  EXPECT_FALSE(one.segments[0].binary);
  EXPECT_EQ(one.segments[0].dcs, 0x09);
  EXPECT_EQ(one.segments[0].data, Repeat(zhe, 70));

  SegmentedMessage two = Split(Text(Repeat(zhe, 71), 0x60));
  ASSERT_EQ(two.segments.size(), 2u);
  EXPECT_EQ(two.segments[0].dcs, 0x08);
  EXPECT_EQ(two.segments[0].data, Repeat("0416", 67));
  EXPECT_EQ(two.segments[1].data, Repeat("0416", 4));
  EXPECT_EQ(two.segments[1].udh, "0500035A0202");

  SegmentSettings sixteen;
  sixteen.concat_ref_16bit = true;
  EXPECT_EQ(Split(Text(Repeat(zhe, 71)), sixteen).segments[0].data, Repeat("0416", 66));
}

TEST(SegmentationTest, SurrogatePairStaysInOneSegment) {
  const std::string zhe = "\xD0\x96";
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, D83D DE00
  SegmentedMessage out = Split(Text(Repeat(zhe, 66) + smile + Repeat(zhe, 10)));
  ASSERT_EQ(out.segments.size(), 2u);
  EXPECT_EQ(out.segments[0].data, Repeat("0416", 66));
  EXPECT_EQ(out.segments[1].data.substr(0, 8), "D83DDE00");

  // The one-message form keeps at most 70 code values, and never half a pair.
  SegmentSettings as_is;
  as_is.send_long_as_is = true;
  out = Split(Text(Repeat(zhe, 69) + smile), as_is);
  EXPECT_EQ(out.segments[0].data, Repeat(zhe, 69));
}

TEST(SegmentationTest, LongMessagesAsIsKeepOneMessageCutOnACharacter) {
  SegmentSettings as_is;
  as_is.send_long_as_is = true;
  SegmentedMessage out = Split(Text(std::string(1022, 'a') + "\xC3\xA9" + "tail"), as_is);
  ASSERT_EQ(out.segments.size(), 1u);
  EXPECT_EQ(out.segments[0].data, std::string(1022, 'a'));
}

TEST(SegmentationTest, ShortBinaryKeepsItsHeader) {
  SegmentedMessage out = Split(Binary("0102", "0605040B8423F0", 0xF5));
  ASSERT_EQ(out.segments.size(), 1u);
  EXPECT_EQ(out.segments[0].udh, "0605040B8423F0");
  EXPECT_TRUE(out.segments[0].binary);
  EXPECT_FALSE(out.segments[0].always_pid_dcs);
  EXPECT_FALSE(out.long_binary);
}

TEST(SegmentationTest, LongBinaryReplacesConcatenationAndKeepsOtherElements) {
  // A header of its own: a concatenation element (dropped) and ports (kept).
  const std::string udh = "0B" "0003AA0201" "0504158A0000";
  SegmentedMessage out = Split(Binary(std::string(300, 'B'), udh, 0xF5));
  ASSERT_TRUE(out.long_binary);
  // H = 6 octets of ports + 6: 280 - 24 = 256 hex digits a segment.
  ASSERT_EQ(out.segments.size(), 2u);
  EXPECT_EQ(out.segments[0].udh, "0B" "00035A0201" "0504158A0000");
  EXPECT_EQ(out.segments[1].udh, "0B" "00035A0202" "0504158A0000");
  EXPECT_EQ(out.segments[0].data.size(), 256u);
  EXPECT_EQ(out.segments[1].data.size(), 44u);
  EXPECT_TRUE(out.segments[0].always_pid_dcs);
}

TEST(SegmentationTest, LongBinarySeptetsAreRepackedBehindTheNewHeader) {
  common::Septets septets(200, 'Q' & 0x7F);
  const std::string udh = "060504158A0000";
  MessageContent content = Binary(common::PackSeptetsHex(septets, 7), udh, 0x00);
  SegmentedMessage out = Split(content);
  ASSERT_EQ(out.segments.size(), 2u);
  // H = 12: 160 - ceil(96 / 7) = 146 septets in the first segment.
  common::Septets first = SegmentSeptets(out.segments[0], 12);
  common::Septets second = SegmentSeptets(out.segments[1], 12);
  EXPECT_EQ(first.size(), 146u);
  EXPECT_EQ(first.size() + second.size(), 200u);
}

TEST(SegmentationTest, Ucs2BinaryIsCutBetweenCodeValues) {
  // With a 16-bit reference H = 7: 266 hex digits would end inside a value.
  SegmentSettings sixteen;
  sixteen.concat_ref_16bit = true;
  SegmentedMessage out = Split(Binary(Repeat("0416", 100), "", 0x08), sixteen);
  ASSERT_EQ(out.segments.size(), 2u);
  EXPECT_EQ(out.segments[0].data, Repeat("0416", 66));
  EXPECT_EQ(out.segments[0].udh, "060804005A0201");
}

TEST(SegmentationTest, HeadersThatLeaveNoRoomOrRunPastTheirEndAreRefused) {
  // One element of 132 octets: H = 134 + 6 = 140, no room for data.
  const std::string full = "86" "7084" + std::string(2 * 132, '0');
  Split(Binary(std::string(300, 'A'), full, 0xF5), {}, SegmentStatus::NoRoomForData);
  Split(Binary(std::string(300, 'A'), full, 0x00), {}, SegmentStatus::NoRoomForData);
  // An element that claims 4 octets where the header holds 2.
  Split(Binary(std::string(300, 'A'), "040504158A", 0xF5), {}, SegmentStatus::BadUdh);
}

TEST(SegmentationTest, HeaderLongerThanItsOctetsKeepsTheElementsItHolds) {
  // The length octet claims 11 octets where 6 follow: the ports element is
  // whole, so the header is split with it (the SMPP server refuses such a
  // header; a web submission never did).
  SegmentedMessage out = Split(Binary(std::string(300, 'B'), "0B0504158A0000", 0xF5));
  ASSERT_EQ(out.segments.size(), 2u);
  EXPECT_EQ(out.segments[0].udh, "0B" "00035A0201" "0504158A0000");
  // A NUL ends the header text; it used to stall the split for good.
  const std::string with_nul("0605040B84\0" "23F0", 15);
  Split(Binary(std::string(300, 'B'), with_nul, 0xF5), {}, SegmentStatus::BadUdh);
}

TEST(SegmentationTest, TextPackedBehindAHeaderIsSplitWhole) {
  // 5000 septets packed behind a ports header take 8750 hexadecimal digits,
  // more than a text may have, all of which go.
  const common::Septets septets(5000, 'x');
  SegmentedMessage out =
      Split(Binary(common::PackSeptetsHex(septets, 7), "06050415811581", 0x00));
  ASSERT_EQ(out.segments.size(), 35u);
  size_t carried = 0;
  for (const MessageSegment& segment : out.segments) {
    carried += SegmentSeptets(segment, segment.udh.size() / 2).size();
  }
  EXPECT_EQ(carried, septets.size());
}

TEST(SegmentationTest, BinaryNeedingMoreSegmentsThanAHeaderCountsIsRefused) {
  // H = 139: two hex digits a segment, 4096 segments for 8192 digits.
  const std::string udh = "85" "7083" + std::string(2 * 131, '0');
  Split(Binary(std::string(8192, 'A'), udh, 0xF5), {}, SegmentStatus::TooManySegments);
}

}  // namespace
}  // namespace gw
