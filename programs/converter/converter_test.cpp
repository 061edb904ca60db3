// The AMR converter run as the relay runs it, on WAV files made by SoX; its
// AMR read back by ffprobe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/process.h"

namespace {

class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named after the process id, so test runs in separate processes do not share
    // files.
    dir_ = (std::filesystem::temp_directory_path() / ("converter-" + std::to_string(getpid())))
               .string() + "/";
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // One second of a tone from SoX in the given form.
  std::string Tone(const std::string& name, const std::string& rate, const std::string& channels) {
    const std::string path = dir_ + name;
    EXPECT_EQ(plat::RunProcess({"/usr/bin/sox", "-n", "-e", "signed-integer", "-b", "16", "-r",
                                rate, "-c", channels, path, "synth", "1", "sine", "440"},
                               60000, false)
                  .exit_code,
              0);
    return path;
  }
  int Run(const std::vector<std::string>& args) {
    // ZINT_CONVERTER becomes argv[0], and the test's arguments follow it unchanged.
    std::vector<std::string> argv = {ZINT_CONVERTER};
    argv.insert(argv.end(), args.begin(), args.end());
    return plat::RunProcess(argv, 60000, false).exit_code;
  }
  std::string dir_;
};

TEST_F(ConverterTest, WavToAmrAt102AndBack) {
  const std::string wav = Tone("tone.wav", "8000", "1");
  ASSERT_EQ(Run({"wav2amr", wav, dir_ + "tone.amr", "MR102"}), 0);
  std::string amr;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + "tone.amr", amr));
  ASSERT_GT(amr.size(), 7u);
  EXPECT_EQ(amr.substr(0, 6), "#!AMR\n");
  EXPECT_EQ(static_cast<uint8_t>(amr[6]), 0x34);  // frame type 6 (10.2 kbit/s), quality bit
  // Frame type 6 indexes kFrameBytes to 26 speech octets, plus the header octet, giving 27; one
  // second in 20 ms frames is 50 of them.
  EXPECT_EQ(amr.size(), 6u + 50 * 27);              // 50 frames of 20 ms, 27 octets each

  const plat::SpawnResult probe = plat::RunProcess(
      {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
       "-of", "default=noprint_wrappers=1", dir_ + "tone.amr"},
      60000, true);
  EXPECT_EQ(probe.output, "codec_name=amr_nb\nsample_rate=8000\nchannels=1\n");

  ASSERT_EQ(Run({"amr2wav", dir_ + "tone.amr", dir_ + "back.wav"}), 0);
  const plat::SpawnResult info =
      plat::RunProcess({"/usr/bin/soxi", dir_ + "back.wav"}, 60000, true);
  EXPECT_NE(info.output.find("Channels       : 1"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Sample Rate    : 8000"), std::string::npos);
  // 50 decoded frames of 160 samples each give exactly 8000 samples.
  EXPECT_NE(info.output.find("8000 samples"), std::string::npos);
}

TEST_F(ConverterTest, RefusedInputsLeaveNoOutput) {
  const std::string stereo = Tone("stereo.wav", "44100", "2");
  // "#!AMR-WB\n" differs from "#!AMR\n" at the sixth byte, so amr2wav rejects it before it looks
  // at the output path, and the no/such/dir case below exits 2 rather than 3.
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir_ + "junk.amr", "#!AMR-WB\n"));
  // These 12 bytes pass the RIFF/WAVE check but hold no chunks, so ReadWav reports no usable fmt
  // chunk.
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir_ + "junk.wav", "RIFF\x04\0\0\0WAVE"));
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"wav2amr", stereo, dir_ + "out", "MR102"}, 2},
      {{"wav2amr", dir_ + "junk.wav", dir_ + "out", "MR102"}, 2},
      {{"wav2amr", dir_ + "missing.wav", dir_ + "out", "MR102"}, 2},
      {{"amr2wav", dir_ + "junk.amr", dir_ + "out"}, 2},
      {{"wav2amr", stereo, dir_ + "out", "MR999"}, 1},
      {{"wav2amr", stereo, dir_ + "out"}, 1},
      {{"mp3", stereo, dir_ + "out"}, 1},
      {{"amr2wav", dir_ + "junk.amr", dir_ + "no/such/dir/out"}, 2},
  };
  // Whether the refusal is a usage error or an input error, no file named out may appear.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.code) << c.args[0] << " " << c.args[1];
    EXPECT_FALSE(plat::FileExists(dir_ + "out")) << c.args[1];
  }
  // A cut last frame is left out; what came before is written.
  const std::string wav = Tone("tone.wav", "8000", "1");
  ASSERT_EQ(Run({"wav2amr", wav, dir_ + "tone.amr", "MR122"}), 0);
  std::string amr;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + "tone.amr", amr));
  // At MR122 each frame is 31 speech octets plus a header, so 32 octets; cutting 5 bytes leaves
  // the 50th frame incomplete.
  ASSERT_TRUE(plat::WriteWholeFileAtomic(dir_ + "cut.amr", amr.substr(0, amr.size() - 5)));
  ASSERT_EQ(Run({"amr2wav", dir_ + "cut.amr", dir_ + "cut.wav"}), 0);
  // The 44-byte WAV header plus the 49 whole frames, each 160 samples of 2 bytes, or 320 bytes.
  EXPECT_EQ(plat::FileSize(dir_ + "cut.wav"), 44 + 49 * 320);
}

}  // namespace
