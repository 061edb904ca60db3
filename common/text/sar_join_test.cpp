// The join of a long received message's segments as both programs take it
// (the gateway's inbound tests run it through its recombination too).
#include "common/text/sar_join.h"

#include <gtest/gtest.h>

#include "common/text/gsm7.h"

namespace common {
namespace {

TEST(SarName, SenderMadeSafeAndParsedFromTheRight) {
  EXPECT_EQ(SarNameStem("My-Shop", 0x2A, 3, 1), "My_Shop-2A-3-1");
  EXPECT_EQ(SarNameStem("+44/../x", 0xBEEF, 2, 2).find('/'), std::string::npos);
  SarNameFields fields;
  ASSERT_TRUE(ParseSarNameStem("My-Shop-2A-3-1", fields));  // a hand-written "-" still parses
  EXPECT_EQ(fields.sender, "My-Shop");
  EXPECT_EQ(fields.reference, 0x2Au);
  EXPECT_EQ(fields.count, 3u);
  EXPECT_EQ(fields.number, 1u);
  ASSERT_TRUE(ParseSarNameStem("-0-1-1", fields));
  EXPECT_EQ(fields.sender, "");
  for (const char* bad : {"x-2A-3", "x-2G-3-1", "x-123456789-3-1", "x-2A--1", "x-2A-3-1a",
                          "x-2A-1234567890-1"}) {
    EXPECT_FALSE(ParseSarNameStem(bad, fields)) << bad;
  }
}

SarSegment Segment(const char* udh, bool binary, std::string data) {
  return SarSegment{true, udh, binary, std::move(data)};
}

TEST(JoinSarSegments, HeaderCodingAndData) {
  // A push in two halves: ports header rebuilt, data in order as it is.
  std::vector<SarSegment> push = {Segment("0B05040B8423F000032A0201", true, "0106"),
                                  Segment("0B05040B8423F000032A0202", true, "AABB")};
  SarJoined joined = JoinSarSegments(push, 0, 0xF5, 99, 8191);
  EXPECT_EQ(joined.udh, "0605040B8423F0");
  EXPECT_TRUE(joined.binary);
  EXPECT_EQ(joined.data, "0106AABB");

  // GSM text: each packed piece unpacked behind its own header, no header
  // left, plain text; a missing segment costs only its data.
  const std::string first = PackSeptetsHex(Utf8ToGsm("hello "), 6);
  const std::string third = PackSeptetsHex(Utf8ToGsm("world"), 7);
  std::vector<SarSegment> text = {Segment("050003110301", true, first), SarSegment{},
                                  Segment("06080400110303", true, third)};
  joined = JoinSarSegments(text, 0, 0x00, 99, 8191);
  EXPECT_EQ(joined.udh, "");
  EXPECT_FALSE(joined.binary);
  EXPECT_EQ(joined.data, "hello world");
  // A text segment stored as text is taken as it is, never unpacked.
  text[1] = Segment("050003110302", false, "big ");
  EXPECT_EQ(JoinSarSegments(text, 0, 0x00, 99, 8191).data, "hello big world");

  // A header that does not parse (here past the join's limit) is kept.
  std::vector<SarSegment> odd = {Segment("6400", true, "01")};
  joined = JoinSarSegments(odd, 0, 0x04, 99, 8191);
  EXPECT_EQ(joined.udh, "6400");
  EXPECT_TRUE(joined.binary);

  // The data is cut to its limit, never inside a character.
  std::vector<SarSegment> wide = {Segment("", false, "ab\xC3\xA9")};
  EXPECT_EQ(JoinSarSegments(wide, 0, 0x00, 99, 3).data, "ab");
  EXPECT_EQ(FirstPresentSegment({SarSegment{}, Segment("", false, "x")}), 1u);
  EXPECT_EQ(FirstPresentSegment({SarSegment{}}), 0u);
}

}  // namespace
}  // namespace common
