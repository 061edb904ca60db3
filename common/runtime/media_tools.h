// The outside image tools both programs start, ImageMagick's identify and
// convert: where they are found (<program directory>/ImageBin/<name>, else
// /usr/bin/<name>), the command line shown in logs, and identify and convert
// of the first frame of an image. Each runs as a child process with an
// argument vector (never through a shell), waited for at most
// kConverterTimeoutMs and killed and reaped after that. Writes only the
// output file it is given; logs through common/strings/log.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

inline constexpr uint32_t kConverterTimeoutMs = 300000;

// <program_dir><sub_dir>/<name> when it exists, else /usr/bin/<name> when
// that exists, else empty. program_dir ends with "/".
std::string FindTool(const std::string& program_dir, std::string_view sub_dir,
                     std::string_view name);

// The arguments joined by blanks, each holding a blank in double quotes.
std::string CommandLineText(const std::vector<std::string>& argv);

// Reads "<width>x<height>" (either case of x, leading blanks skipped) from
// identify's answer; both 0 when either is missing or 0.
void ParseImageSize(std::string_view answer, uint32_t& width, uint32_t& height);

// Width and height of the first frame of an image ("identify -format %wx%h
// [coder:]path[0]", its answer captured); both 0 when not known or when
// identify is empty. A coder ("jpeg", "gif"...) makes ImageMagick read the
// file as that format whatever its bytes claim.
void IdentifyImageSize(const std::string& identify, const std::string& path,
                       std::string_view coder, uint32_t& width, uint32_t& height);

struct ImageConversion {
  std::string input, input_coder;    // coder may be empty (the tool guesses)
  std::string output, output_coder;  // coder may be empty (from the extension)
  uint32_t width = 0, height = 0;    // "-resize WxH" when both are set
  bool monochrome = false;           // "-monochrome"
};

// "convert [coder:]input[0] [-resize WxH] [-monochrome] [coder:]output".
// Should the tool still write one file per frame ("<out>.0", or "<stem>-0
// <ext>"), the first becomes the output and the others are removed. The
// output exists afterwards when the conversion worked.
void ConvertFirstFrame(const std::string& convert, const ImageConversion& job);

}  // namespace common
