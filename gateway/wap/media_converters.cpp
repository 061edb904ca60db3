// The outside media converters; see media_converters.h.
#include "gateway/wap/media_converters.h"

#include <string_view>

#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/unique_id.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"

namespace gw {
namespace {

// ImageBin/<name> in the program directory, else the system's copy; empty
// when neither exists.
std::string ImageTool(const char* name) {
  return common::FindTool(pradlo::GetRealProgramDirectory(), "ImageBin", name);
}

// A new empty file in TEMP/ with the extension; empty path on failure.
std::string NewTempFile(std::string_view extension) {
  plat::File file;
  std::string path;
  if (!CreateUniqueFile(pradlo::GetPrivateDataDirectory() + "TEMP/", extension, file, path))
    return "";
  file.Close();
  return path;
}

}  // namespace

std::string RingToneInputExtension(int kind) {
  return kind == kRingToneRtttl ? "rtl" : kind == kRingToneImelody ? "imy" : "mid";
}

std::string RingToneOutputExtension(int kind) {
  return kind == kRingToneImelody ? "imy" : kind == 4 || kind == 7 ? "nok" : "mid";
}

bool ConvertRingTone(std::vector<uint8_t>& data, int input_kind, int output_kind) {
  const std::string program = pradlo::GetRealProgramDirectory() + "orvikr";
  if (!plat::FileExists(program)) return false;
  const std::string input = NewTempFile(RingToneInputExtension(input_kind));
  const std::string output = NewTempFile(RingToneOutputExtension(output_kind));
  bool converted = false;
  if (!input.empty() && !output.empty() &&
      plat::WriteWholeFileAtomic(
          input, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
    const std::vector<std::string> argv = {program, "wystrel", input, output};
    DebugLog("ConvertRingTone", common::CommandLineText(argv).c_str());
    plat::SpawnResult run = plat::RunProcess(argv, kConverterTimeoutMs, false);
    std::string result;
    // Only a converter that finished well wrote its output: the empty file
    // made above must not pass for the tone of one that was killed.
    if (run.started && !run.timed_out && run.exit_code == 0 &&
        plat::ReadWholeFile(output, result)) {
      data.assign(result.begin(), result.end());
      converted = true;
    }
  }
  if (!input.empty()) plat::RemoveFile(input);
  if (!output.empty()) plat::RemoveFile(output);
  return converted;
}

void GetImageAttributes(const std::string& path, uint32_t& width, uint32_t& height) {
  common::IdentifyImageSize(ImageTool("identify"), path, "", width, height);
}

void ConvertImage(const std::string& input, const std::string& output, bool colour,
                  uint32_t width, uint32_t height) {
  common::ImageConversion job;
  job.input = input;
  job.output = output;
  job.width = width;
  job.height = height;
  job.monochrome = !colour;
  common::ConvertFirstFrame(ImageTool("convert"), job);
}

}  // namespace gw
