// The outside media converters the web form uses: the ring-tone converter
// orvikr (beside the gateway) and ImageMagick's identify and convert (from
// ImageBin/ in the program directory when present, else /usr/bin). Each is
// started as a child process with its arguments (never through a shell),
// waited for at most kConverterTimeoutMs and killed after that.
//
// Files: temporary <8 hex digits>.<ext> in <private data>/TEMP/ for ring
// tones, removed before returning; ConvertImage writes the output path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/media_tools.h"

namespace gw {

using common::kConverterTimeoutMs;

// Ring-tone kinds. Input: 1 RTTTL, 2 iMelody, any other MIDI. Output: 2
// iMelody, 4 and 7 the Nokia ringing-tone octets, any other MIDI.
inline constexpr int kRingToneRtttl = 1;
inline constexpr int kRingToneImelody = 2;
inline constexpr int kRingToneMidi = 3;

// The file extension of an input or output kind ("rtl", "imy", "mid",
// "nok").
std::string RingToneInputExtension(int kind);
std::string RingToneOutputExtension(int kind);

// Runs "orvikr wystrel <in> <out>" on data. True with data replaced by the
// converter's output; false, data unchanged, when orvikr is missing, cannot
// start, fails, or is killed after kConverterTimeoutMs.
bool ConvertRingTone(std::vector<uint8_t>& data, int input_kind, int output_kind);

// Width and height of the first frame of an image ("identify -format
// %wx%h path[0]"); both 0 when not known.
void GetImageAttributes(const std::string& path, uint32_t& width, uint32_t& height);

using common::ParseImageSize;

// Writes the first frame of input to output ("convert input[0] [-resize
// WxH] [-monochrome] output"): resized when width and height are both set,
// monochrome when colour is false. The output exists afterwards when the
// conversion worked.
void ConvertImage(const std::string& input, const std::string& output, bool colour,
                  uint32_t width, uint32_t height);

}  // namespace gw
