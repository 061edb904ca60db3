// The outside media converters; see media_converters.h.
#include "gateway/wap/media_converters.h"

#include <string_view>

#include "common/mms_headers.h"
#include "common/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/unique_id.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"

namespace gw {
namespace {

constexpr size_t kMaxIdentifyAnswer = 2048;
// ImageMagick numbers the files of a multi-frame image "<stem>-<n><ext>";
// more frames than this are not looked for.
constexpr unsigned kMaxFrameFiles = 9999;

// ImageBin/<name> in the program directory, else the system's copy; empty
// when neither exists.
std::string ImageTool(const char* name) {
  std::string local = pradlo::GetRealProgramDirectory() + "ImageBin/" + name;
  if (plat::FileExists(local)) return local;
  std::string system = std::string("/usr/bin/") + name;
  return plat::FileExists(system) ? system : std::string();
}

std::string CommandLineText(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& arg : argv) {
    if (!text.empty()) text += ' ';
    text += arg.find(' ') == std::string::npos ? arg : "\"" + arg + "\"";
  }
  return text;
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

// "<stem>-<n><ext>" of an output path.
std::string FrameFile(const std::string& output, unsigned n) {
  size_t slash = output.rfind('/');
  size_t dot = output.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return output + "-" + std::to_string(n);
  return output.substr(0, dot) + "-" + std::to_string(n) + output.substr(dot);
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
    DebugLog("ConvertRingTone", CommandLineText(argv).c_str());
    plat::SpawnResult run = plat::RunProcess(argv, kConverterTimeoutMs, false);
    std::string result;
    if (run.started && plat::ReadWholeFile(output, result)) {
      data.assign(result.begin(), result.end());
      converted = true;
    }
  }
  if (!input.empty()) plat::RemoveFile(input);
  if (!output.empty()) plat::RemoveFile(output);
  return converted;
}

void ParseImageSize(std::string_view answer, uint32_t& width, uint32_t& height) {
  width = height = 0;
  size_t pos = common::SkipBlanks(answer);
  auto number = [&](uint32_t& value) {
    uint64_t n = 0;
    while (pos < answer.size() && answer[pos] >= '0' && answer[pos] <= '9') {
      if (n <= UINT32_MAX) n = n * 10 + static_cast<uint64_t>(answer[pos] - '0');
      ++pos;
    }
    value = n <= UINT32_MAX ? static_cast<uint32_t>(n) : 0;
  };
  uint32_t w = 0, h = 0;
  number(w);
  if (pos < answer.size() && (answer[pos] == 'x' || answer[pos] == 'X')) {
    ++pos;
    number(h);
  }
  if (w != 0 && h != 0) {
    width = w;
    height = h;
  }
}

void GetImageAttributes(const std::string& path, uint32_t& width, uint32_t& height) {
  width = height = 0;
  const std::string program = ImageTool("identify");
  if (program.empty()) return;
  const std::vector<std::string> argv = {program, "-format", "%wx%h", path + "[0]"};
  DebugLog("GetImageAttributes", CommandLineText(argv).c_str());
  plat::SpawnResult run = plat::RunProcess(argv, kConverterTimeoutMs, true, kMaxIdentifyAnswer);
  if (!run.started) return;
  DebugLog("GetImageAttributes", common::BlankControlBytes(run.output).c_str());
  ParseImageSize(run.output, width, height);
}

void ConvertImage(const std::string& input, const std::string& output, bool colour,
                  uint32_t width, uint32_t height) {
  const std::string program = ImageTool("convert");
  if (program.empty()) return;
  std::vector<std::string> argv = {program, input + "[0]"};
  if (width != 0 && height != 0) {
    argv.push_back("-resize");
    argv.push_back(std::to_string(width) + "x" + std::to_string(height));
  }
  if (!colour) argv.push_back("-monochrome");
  argv.push_back(output);
  DebugLog("ConvertImage", CommandLineText(argv).c_str());
  plat::RunProcess(argv, kConverterTimeoutMs, false);
  // The first frame is asked for, so one file is written; should a build of
  // ImageMagick still write one file per frame, the first becomes the output
  // and the others go.
  if (plat::FileExists(output) || !plat::FileExists(FrameFile(output, 0))) return;
  plat::RenameReplace(FrameFile(output, 0), output);
  for (unsigned n = 1; n <= kMaxFrameFiles && plat::FileExists(FrameFile(output, n)); ++n)
    plat::RemoveFile(FrameFile(output, n));
}

}  // namespace gw
