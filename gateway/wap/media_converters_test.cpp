// The media converters run for real: orvikr built beside this test, and
// ImageMagick on a two-frame GIF it makes itself.
#include "gateway/wap/media_converters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/test_support.h"

namespace gw {
namespace {

// Points ZINT_DATA_DIR at a scratch directory, so the converters' TEMP/ temporaries land there and
// can be counted.
class MediaConvertersTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ZINT_DATA_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("ZINT_DATA_DIR"); }
  // Files left in TEMP/ (the converters' temporaries must all be gone).
  size_t TempFiles() {
    size_t n = 0;
    plat::VisitDirectory(dir_ / "TEMP/", "*", [&](const plat::DirName&) { ++n; });
    return n;
  }
  plat::test::ScratchDir dir_;
};

// Width and height start at 1, so each failing answer must write 0 to both. The x may be either
// case, surrounding blanks are allowed, a zero or overflowing size counts as unknown, and
// "20x1020x10" reads as 20 by 1020.
TEST_F(MediaConvertersTest, ParsesIdentifyAnswers) {
  struct Case {
    const char* answer;
    uint32_t width, height;
  } cases[] = {
      {"120x160", 120, 160}, {"  120X160\n", 120, 160}, {"20x1020x10", 20, 1020},
      {"x160", 0, 0},        {"120x", 0, 0},            {"", 0, 0},
      {"0x5", 0, 0},         {"99999999999x5", 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t w = 1, h = 1;
    ParseImageSize(c.answer, w, h);
    EXPECT_EQ(w, c.width) << c.answer;
    EXPECT_EQ(h, c.height) << c.answer;
  }
}

// A MIDI file starts with "MThd". TEMP/ must be empty after a success and after a failure.
TEST_F(MediaConvertersTest, RingToneThroughOrvikr) {
  const std::string rtttl = "test:d=4,o=5,b=120:c,e,g";
  std::vector<uint8_t> data(rtttl.begin(), rtttl.end());
  ASSERT_TRUE(ConvertRingTone(data, kRingToneRtttl, kRingToneMidi));
  ASSERT_GE(data.size(), 4u);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 4), "MThd");
  EXPECT_EQ(TempFiles(), 0u);

  // Input the converter rejects must leave data exactly as it was.
  std::vector<uint8_t> junk = {'?', '?'};
  EXPECT_FALSE(ConvertRingTone(junk, kRingToneRtttl, kRingToneMidi));
  EXPECT_EQ(junk, (std::vector<uint8_t>{'?', '?'}));
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(MediaConvertersTest, ImagesTakeTheFirstFrame) {
  // The file name contains a space, which must reach convert as part of a single argument.
  const std::string gif = dir_ / "two frames.gif";
  plat::SpawnResult made = plat::RunProcess(
      {"/usr/bin/convert", "-size", "20x10", "xc:red", "xc:blue", gif}, 120000, false);
  ASSERT_TRUE(made.started && made.exit_code == 0 && plat::FileExists(gif));

  uint32_t width = 0, height = 0;
  GetImageAttributes(gif, width, height);
  EXPECT_EQ(width, 20u);
  EXPECT_EQ(height, 10u);
  GetImageAttributes(dir_ / "missing.gif", width, height);
  EXPECT_EQ(width, 0u);
  EXPECT_EQ(height, 0u);

  const std::string out = dir_ / "out.jpg";
  ConvertImage(gif, out, true, 8, 4);
  ASSERT_TRUE(plat::FileExists(out));
  // Numbered out-0 and out-1 files would mean both frames had been converted.
  EXPECT_FALSE(plat::FileExists(dir_ / "out-0.jpg"));
  EXPECT_FALSE(plat::FileExists(dir_ / "out-1.jpg"));
  GetImageAttributes(out, width, height);
  EXPECT_EQ(width, 8u);
  EXPECT_EQ(height, 4u);
}

}  // namespace
}  // namespace gw
