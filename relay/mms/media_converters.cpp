// The relay's image and audio converters.
#include "relay/mms/media_converters.h"

#include <cstdlib>
#include <vector>

#include "common/runtime/media_tools.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"
#include "relay/core/debug_log.h"
#include "relay/core/unique_names.h"

namespace relay {
namespace {

// Used by PreviewSetting whenever a preview setting is unset, zero or too large for 32 bits.
constexpr uint32_t kDefaultPreviewSize = 80;

// The [QUIB] value is read with base-10 strtoul, which stops at the first non-digit. For example
// "120" gives 120, "120px" gives 120, and "abc" or "" parse as 0 and so give 80.
uint32_t PreviewSetting(const char* key) {
  const std::string value = pradlo::QuibIniGetProfileString("QUIB", key);
  const unsigned long n = std::strtoul(value.c_str(), nullptr, 10);
  return n == 0 || n > UINT32_MAX ? kDefaultPreviewSize : static_cast<uint32_t>(n);
}

// Failures are only logged, because no result is returned to the caller. Callers learn whether a
// conversion worked by looking for the output file. The command line is logged before the spawn,
// so it appears even when the program cannot start.
void Run(const char* tag, const std::vector<std::string>& argv) {
  DebugLog(tag, common::CommandLineText(argv).c_str());
  const plat::SpawnResult run = plat::RunProcess(argv, common::kConverterTimeoutMs, false);
  if (!run.started) DebugLogF(tag, "Unable to start %s", argv[0].c_str());
  if (run.timed_out) DebugLogF(tag, "%s did not finish in time", argv[0].c_str());
}

}  // namespace

// An empty result means the tool was not found. ConvertImage and ConvertVideoFrame still hand that
// path to common::ConvertFirstFrame.
std::string ImageToolPath(std::string_view name) {
  return common::FindTool(pradlo::GetRealProgramDirectory(), "ImageBin", name);
}

std::string SoxPath() {
  return common::FindTool(pradlo::GetRealProgramDirectory(), "AudioBin", "sox");
}

// This path has no fallback location, unlike the FindTool lookups. When the converter is missing,
// the result is empty and both AMR functions skip running it.
std::string AmrConverterPath() {
  const std::string path = pradlo::GetRealProgramDirectory() + "AudioBin/converter";
  return plat::FileExists(path) ? path : std::string();
}

// Lookup is a case-insensitive linear scan, so "IMAGE/PNG" gives "png". Both the input and the
// output side of ConvertImage rely on this lookup.
std::string ImageCoderOfType(std::string_view type) {
  struct Row {
    const char* type;
    const char* coder;
  };
  static constexpr Row kRows[] = {
      {"image/jpeg", "jpeg"}, {"image/jpg", "jpeg"},   {"image/pjpeg", "jpeg"},
      {"image/gif", "gif"},   {"image/png", "png"},    {"image/bmp", "bmp"},
      {"image/x-bmp", "bmp"}, {"image/x-ms-bmp", "bmp"}, {"image/vnd.wap.wbmp", "wbmp"},
  };
  for (const Row& row : kRows) {
    if (common::EqualsNoCase(type, row.type)) return row.coder;
  }
  return "";
}

std::string VideoCoderOfType(std::string_view type) {
  struct Row {
    const char* type;
    const char* coder;
  };
  static constexpr Row kRows[] = {
      {"video/mp4", "mp4"}, {"video/3gpp", "3gp"}, {"video/3gpp2", "3g2"},
      {"video/mpeg", "mpg"}, {"video/quicktime", "mov"},
  };
  for (const Row& row : kRows) {
    if (common::EqualsNoCase(type, row.type)) return row.coder;
  }
  return "";
}

// Both values are zeroed first, so a type without a coder, or a failed identify, leaves 0 by 0.
void GetImageAttributes(const std::string& file, std::string_view type, uint32_t& width,
                        uint32_t& height) {
  width = height = 0;
  const std::string coder = ImageCoderOfType(type);
  if (coder.empty()) return;
  common::IdentifyImageSize(ImageToolPath("identify"), file, coder, width, height);
}

// Each side's coder is named explicitly. Nothing runs unless both input and output types map to a
// coder, so image/tiff output produces no file.
void ConvertImage(const std::string& input, std::string_view input_type, const std::string& output,
                  std::string_view output_type, bool colour, uint32_t width, uint32_t height) {
  common::ImageConversion job;
  job.input_coder = ImageCoderOfType(input_type);
  job.output_coder = ImageCoderOfType(output_type);
  if (job.input_coder.empty() || job.output_coder.empty()) return;
  job.input = input;
  job.output = output;
  job.width = width;
  job.height = height;
  // Monochrome needs a resize. For example, colour=false with 64x48 gives a monochrome image,
  // while colour=false with 0x0 keeps full colour.
  job.monochrome = !colour && width != 0 && height != 0;
  common::ConvertFirstFrame(ImageToolPath("convert"), job);
}

// Only the input type is checked; the output is always JPEG and is never made monochrome.
void ConvertVideoFrame(const std::string& input, std::string_view input_type, const std::string& output,
                       uint32_t width, uint32_t height) {
  common::ImageConversion job;
  job.input_coder = VideoCoderOfType(input_type);
  if (job.input_coder.empty()) return;
  job.output_coder = "jpeg";
  job.input = input;
  job.output = output;
  job.width = width;
  job.height = height;
  common::ConvertFirstFrame(ImageToolPath("convert"), job);
}

void ConvertWAVtoAMR(const std::string& wav, const std::string& amr) {
  std::string source = wav;
  std::string temporary;
  const std::string sox = SoxPath();
  if (!sox.empty()) {
    plat::File file;
    // The empty file is created and then closed, so its unique name is reserved before SoX writes
    // to it by path.
    if (CreateUniqueFile(pradlo::GetPrivateDataDirectory() + "TEMP/", "wav", file, temporary)) {
      file.Close();
      // The AMR encoder takes 8 kHz mono 16-bit signed samples.
      Run("ConvertWAVtoAMR", {sox, wav, "-e", "signed-integer", "-b", "16", "-r", "8000", "-c",
                              "1", temporary});
      // The resampled file is used only if SoX actually wrote something. Otherwise the original
      // WAV goes to the AMR converter unchanged.
      if (plat::FileSize(temporary) > 0) source = temporary;
    } else {
      // The name is cleared so the final RemoveFile never acts on a name left by a failed
      // creation.
      temporary.clear();
    }
  }
  const std::string converter = AmrConverterPath();
  if (!converter.empty()) Run("ConvertWAVtoAMR", {converter, "wav2amr", source, amr, "MR102"});
  // The temporary file is removed whether or not the AMR converter succeeded or was run at all.
  if (!temporary.empty()) plat::RemoveFile(temporary);
}

void ConvertAMRtoWAV(const std::string& amr, const std::string& wav) {
  const std::string converter = AmrConverterPath();
  if (!converter.empty()) Run("ConvertAMRtoWAV", {converter, "amr2wav", amr, wav});
}

uint32_t GetFileSizeByName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.find_first_of("*?") == std::string::npos) {
    const int64_t size = plat::FileSize(path);
    // A negative size (missing file) gives 0, and a larger size is truncated to its low 32 bits by
    // the cast.
    return size < 0 ? 0 : static_cast<uint32_t>(size);
  }
  // The directory keeps its trailing slash, so dir + entry.name forms the full path.
  const std::string dir = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  std::vector<plat::DirEntry> entries;
  if (!plat::ScanDirectory(dir, name, entries)) return 0;
  for (const plat::DirEntry& entry : entries) {
    if (entry.is_dir) continue;
    const int64_t size = plat::FileSize(dir + entry.name);
    if (size >= 0) return static_cast<uint32_t>(size);
  }
  return 0;
}

uint32_t GetImagePreviewWidth() { return PreviewSetting("ImagePreviewWidth"); }
uint32_t GetImagePreviewHeight() { return PreviewSetting("ImagePreviewHeight"); }

}  // namespace relay
