// identify and convert of the first frame of an image.
#include "common/runtime/media_tools.h"

#include "common/mime/mms_headers.h"
#include "common/strings/log.h"
#include "common/strings/strings.h"
#include "platform/file.h"
#include "platform/process.h"

namespace common {
namespace {

// Handed to RunProcess with capture turned on for identify's answer, which is only the short
// "<width>x<height>" text asked for by "-format %wx%h".
constexpr size_t kMaxIdentifyAnswer = 2048;
// More frame files than this are not looked for.
constexpr unsigned kMaxFrameFiles = 9999;

// Prefixes "coder:" so ImageMagick reads the file as that format, for example ("gif", "a.bin")
// gives "gif:a.bin"; an empty coder leaves the path as it is.
std::string WithCoder(std::string_view coder, const std::string& path) {
  return coder.empty() ? path : std::string(coder) + ":" + path;
}

// The names a multi-frame output may take: "<out>.<n>" and "<stem>-<n><ext>".
std::string DottedFrame(const std::string& output, unsigned n) {
  // For example ("out.png", 2) gives "out.png.2".
  return output + "." + std::to_string(n);
}
// A dot counts as the extension only when it comes after the last slash: ("dir/pic.png", 0) gives
// "dir/pic-0.png", while ("a.b/out", 0) gives "a.b/out-0".
std::string DashedFrame(const std::string& output, unsigned n) {
  const size_t slash = output.rfind('/');
  const size_t dot = output.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return output + "-" + std::to_string(n);
  return output.substr(0, dot) + "-" + std::to_string(n) + output.substr(dot);
}

// Does nothing when the output already exists (one file was written) or when frame 0 is missing;
// otherwise frame 0 replaces the output and the later frames are deleted.
void KeepFirstFrame(const std::string& output,
                    std::string (*frame)(const std::string&, unsigned)) {
  if (plat::FileExists(output) || !plat::FileExists(frame(output, 0))) return;
  plat::RenameReplace(frame(output, 0), output);
  // Stops at the first missing frame number, so frames after a gap are left, and never looks past
  // kMaxFrameFiles.
  for (unsigned n = 1; n <= kMaxFrameFiles && plat::FileExists(frame(output, n)); ++n)
    plat::RemoveFile(frame(output, n));
}

}  // namespace

// sub_dir is joined straight onto program_dir, so program_dir must end with "/", for example
// "/opt/zint/" + "ImageBin" + "/convert".
std::string FindTool(const std::string& program_dir, std::string_view sub_dir,
                     std::string_view name) {
  std::string local = program_dir + std::string(sub_dir) + "/" + std::string(name);
  if (plat::FileExists(local)) return local;
  std::string system = "/usr/bin/" + std::string(name);
  return plat::FileExists(system) ? system : std::string();
}

std::string CommandLineText(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& arg : argv) {
    if (!text.empty()) text += ' ';
    // Only arguments holding a blank get quotes; the text is for log lines and is not passed to
    // the process.
    text += arg.find(' ') == std::string::npos ? arg : "\"" + arg + "\"";
  }
  return text;
}

// Example: "640x480\n" gives 640 and 480, while "640" alone leaves h at 0, so both outputs stay 0.
void ParseImageSize(std::string_view answer, uint32_t& width, uint32_t& height) {
  width = height = 0;
  size_t pos = SkipBlanks(answer);
  auto number = [&](uint32_t& value) {
    uint64_t n = 0;
    while (pos < answer.size() && answer[pos] >= '0' && answer[pos] <= '9') {
      // Once n passes UINT32_MAX it stops growing, so n*10+9 always fits in 64 bits; the remaining
      // digits are still skipped and the value becomes 0.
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

void IdentifyImageSize(const std::string& identify, const std::string& path,
                       std::string_view coder, uint32_t& width, uint32_t& height) {
  width = height = 0;
  if (identify.empty()) return;
  // "[0]" makes identify report only the first frame, so a multi-frame GIF answers with one size
  // instead of one per frame.
  const std::vector<std::string> argv = {identify, "-format", "%wx%h",
                                         WithCoder(coder, path) + "[0]"};
  Log("GetImageAttributes", CommandLineText(argv).c_str());
  plat::SpawnResult run = plat::RunProcess(argv, kConverterTimeoutMs, true, kMaxIdentifyAnswer);
  // A process that did not start leaves both values at 0.
  if (!run.started) return;
  Log("GetImageAttributes", BlankControlBytes(run.output).c_str());
  ParseImageSize(run.output, width, height);
}

void ConvertFirstFrame(const std::string& convert, const ImageConversion& job) {
  if (convert.empty()) return;
  // "[0]" keeps convert to the first frame of the input.
  std::vector<std::string> argv = {convert, WithCoder(job.input_coder, job.input) + "[0]"};
  if (job.width != 0 && job.height != 0) {
    argv.push_back("-resize");
    argv.push_back(std::to_string(job.width) + "x" + std::to_string(job.height));
  }
  if (job.monochrome) argv.push_back("-monochrome");
  argv.push_back(WithCoder(job.output_coder, job.output));
  Log("ConvertImage", CommandLineText(argv).c_str());
  // The run's result is not checked; success shows as the output file existing after the frame
  // clean-up below.
  plat::RunProcess(argv, kConverterTimeoutMs, false);
  // Both frame namings are tried. Once the first call has produced the output, the second call
  // returns at once.
  KeepFirstFrame(job.output, DottedFrame);
  KeepFirstFrame(job.output, DashedFrame);
}

}  // namespace common
