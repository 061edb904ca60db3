// Tests of the long-message split: what it reads from a user data header,
// and the two answers to a message that needs more segments than allowed.
// Segment sizes, headers and the boundaries that never split a character
// are tested through both callers (gateway/submit/web/segmentation_test.cpp,
// gateway/submit/smpp/smpp_server_split_test.cpp).
#include "common/text/long_message_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

std::vector<uint8_t> Octets(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(LongMessageSplit, HeaderElements) {
  struct Case {
    const char* header;
    bool elements_fit;
    bool length_fits;
    bool concatenated;
    const char* others;  // hexadecimal
  };
  const Case cases[] = {
      {"0B" "0003AA0201" "0504158A0000", true, true, true, "0504158A0000"},
      {"0C" "0504158A0000" "0804AABB0201", true, true, true, "0504158A0000"},
      {"04" "0003AA02", false, true, false, ""},            // element past the length
      {"0B" "0504158A0000", true, false, false, "0504158A0000"},  // length past the octets
      {"0B" "0504158A00", false, false, false, ""},         // both
      {"06" "0504158A0000" "FFFF", true, true, false, "0504158A0000"},  // octets after it ignored
      {"04" "0002AA02", true, true, false, ""},             // too short: neither read nor kept
      {"06" "0004AA020100", true, true, true, ""},          // longer: read
      {"03" "0500" "24", false, true, false, "0500"},       // an id without its length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const std::vector<uint8_t> header = Octets(c.header);
    const UdhElements info = ReadUdhElements(header);
    EXPECT_TRUE(info.present);
    EXPECT_EQ(info.elements_fit, c.elements_fit);
    EXPECT_EQ(info.length_fits, c.length_fits);
    EXPECT_EQ(info.concatenated, c.concatenated);
    EXPECT_EQ(info.others, Octets(c.others));
  }
  EXPECT_FALSE(ReadUdhElements({}).present);

  // The last concatenation element counts, a 16-bit reference whole.
  const UdhElements info = ReadUdhElements(Octets("0B" "0003110302" "0804AABB0201"));
  EXPECT_EQ(info.reference, 0xAABBu);
  EXPECT_EQ(info.count, 2u);
  EXPECT_EQ(info.number, 1u);
}

TEST(LongMessageSplit, TooManySegmentsAreDroppedOrRefused) {
  // Three segments' worth of GSM text and of UCS-2 text, two allowed.
  const Septets septets(2 * 153 + 1, 'a');
  const std::u16string units(2 * 67 + 1, u'\x0416');
  for (SegmentOverflow overflow : {SegmentOverflow::DropTail, SegmentOverflow::Refuse}) {
    const bool drop = overflow == SegmentOverflow::DropTail;
    SCOPED_TRACE(drop ? "drop" : "refuse");
    std::vector<ConcatSegment> gsm(1);
    std::vector<ConcatSegment> ucs2(1);
    const ConcatSplitStatus expected =
        drop ? ConcatSplitStatus::Ok : ConcatSplitStatus::TooManySegments;
    EXPECT_EQ(SplitLongGsmText(septets, 0x11, {}, 2, overflow, gsm), expected);
    EXPECT_EQ(SplitLongUcs2Text(units, 0x11, false, 2, overflow, ucs2), expected);
    ASSERT_EQ(gsm.size(), drop ? 2u : 0u);
    ASSERT_EQ(ucs2.size(), drop ? 2u : 0u);
    if (drop) {
      // The count says what was kept, not what the text would have needed.
      EXPECT_EQ(gsm[1].udh, "050003110202");
      EXPECT_EQ(ucs2[1].udh, "050003110202");
      EXPECT_EQ(ucs2[1].data.size(), 67u * 4);
    }
  }
}

}  // namespace
}  // namespace common
