// The converters against ImageMagick, SoX and the AMR converter program
// (built beside the tests in AudioBin/): sizes, coders, first frames, the
// monochrome rule and the audio round trip.
#include "relay/mms/media_converters.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"
#include "relay/core/relay_test_dir.h"

namespace relay {
namespace {

class MediaConvertersTest : public test::DataDirTest {
 protected:
  // An image made by convert from one of its built-in patterns.
  std::string Make(const std::string& name, const std::string& size, int frames = 1) {
    std::vector<std::string> argv = {"/usr/bin/convert"};
    for (int i = 0; i < frames; ++i) argv.insert(argv.end(), {"-size", size, "gradient:red-blue"});
    argv.push_back(dir_ + name);
    EXPECT_EQ(plat::RunProcess(argv, 60000, false).exit_code, 0);
    return dir_ + name;
  }
  std::string Identify(const std::string& path) {
    return plat::RunProcess({"/usr/bin/identify", "-format", "%m %wx%h %k;", path}, 60000, true)
        .output;
  }
};

TEST_F(MediaConvertersTest, ImagesAreMeasuredAndConvertedByTheirTypesCoder) {
  const std::string jpeg = Make("a.jpg", "640x480");
  uint32_t w = 0, h = 0;
  GetImageAttributes(jpeg, "image/JPEG", w, h);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
  // A type ImageMagick does not get: never run.
  GetImageAttributes(jpeg, "image/svg+xml", w, h);
  EXPECT_EQ(w, 0u);
  // A JPEG labelled GIF is read as GIF: nothing comes of it.
  GetImageAttributes(jpeg, "image/gif", w, h);
  EXPECT_EQ(w, 0u);

  ConvertImage(jpeg, "image/jpeg", dir_ + "small.jpg", "image/jpeg", true, 160, 120);
  EXPECT_EQ(Identify(dir_ + "small.jpg").substr(0, 12), "JPEG 160x120");
  // Without a size the colour flag adds nothing.
  ConvertImage(jpeg, "image/jpeg", dir_ + "same.png", "image/png", false, 0, 0);
  const std::string same = Identify(dir_ + "same.png");
  EXPECT_EQ(same.substr(0, 12), "PNG 640x480 ");
  EXPECT_GT(std::stoi(same.substr(12)), 2) << same;
  ConvertImage(jpeg, "image/jpeg", dir_ + "mono.png", "image/png", false, 64, 48);
  const std::string mono = Identify(dir_ + "mono.png");
  EXPECT_EQ(mono.substr(0, 10), "PNG 64x48 ");
  EXPECT_LE(std::stoi(mono.substr(10)), 2) << mono;
  ConvertImage(jpeg, "image/jpeg", dir_ + "x.tif", "image/tiff", true, 0, 0);
  EXPECT_FALSE(plat::FileExists(dir_ + "x.tif"));

  // An animation gives one file: its first frame.
  const std::string gif = Make("anim.gif", "20x10", 3);
  ConvertImage(gif, "image/gif", dir_ + "one.gif", "image/gif", true, 10, 5);
  EXPECT_EQ(Identify(dir_ + "one.gif").substr(0, 9), "GIF 10x5 ");
  EXPECT_FALSE(plat::FileExists(dir_ + "one-1.gif"));
}

TEST_F(MediaConvertersTest, FileSizeByNameAndPattern) {
  plat::CreateDirectoryPath(dir_ + "p/");
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir_ + "p/file.bin", "12345"));
  EXPECT_EQ(GetFileSizeByName(dir_ + "p/file.bin"), 5u);
  EXPECT_EQ(GetFileSizeByName(dir_ + "p/*.BIN"), 5u);
  EXPECT_EQ(GetFileSizeByName(dir_ + "p/*.txt"), 0u);
  EXPECT_EQ(GetFileSizeByName(dir_ + "p/none"), 0u);
}

TEST_F(MediaConvertersTest, PreviewSizes) {
  EXPECT_EQ(GetImagePreviewWidth(), 80u);
  pradlo::IniWriteString(pradlo::QuibIniFilename(), "QUIB", "ImagePreviewWidth", "120");
  pradlo::IniWriteString(pradlo::QuibIniFilename(), "QUIB", "ImagePreviewHeight", "abc");
  EXPECT_EQ(GetImagePreviewWidth(), 120u);
  EXPECT_EQ(GetImagePreviewHeight(), 80u);
}

}  // namespace
}  // namespace relay
