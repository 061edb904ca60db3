// The push cut as both programs take it (the gateway's own push tests cover
// the single-segment and 8-bit cases through its wrapper).
#include "common/wap_push.h"

#include <gtest/gtest.h>

#include <set>

namespace common {
namespace {

TEST(SplitPushHex, SixteenBitReferenceSlices) {
  PushSplitSettings settings;
  settings.concat_ref_16bit = true;
  std::vector<PushSegment> segments;
  ASSERT_TRUE(SplitPushHex(std::string(600, 'B'), 0x42, settings, segments));
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].data.size(), 254u);
  EXPECT_EQ(segments[1].data.size(), 254u);
  EXPECT_EQ(segments[2].data.size(), 92u);
  EXPECT_EQ(segments[2].udh, "0C05040B8423F00804004203" "03");
  // Sent as is: one segment holding the whole push, never cut.
  settings.send_long_as_is = true;
  ASSERT_TRUE(SplitPushHex(std::string(3000, 'B'), 0x42, settings, segments));
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].data.size(), 3000u);
  EXPECT_EQ(segments[0].udh, kWapPushUdh);
}

TEST(NextTimeId, OneCounterWrapsAfter255) {
  ResetTimeIdForTest();
  std::set<uint8_t> seen;
  uint8_t previous = NextTimeId();
  for (int i = 0; i < 256; ++i) {
    const uint8_t next = NextTimeId();
    EXPECT_EQ(next, static_cast<uint8_t>(previous + 1));
    seen.insert(next);
    previous = next;
  }
  EXPECT_EQ(seen.size(), 256u);
}

}  // namespace
}  // namespace common
