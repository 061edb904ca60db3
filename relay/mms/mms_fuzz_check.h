// The properties the MMS codecs keep on any input, checked by the libFuzzer
// harness (fuzz_mms.cpp) and by the replay of its corpus (fuzz_corpus/) as
// an ordinary test. The first input octet picks the codec; the rest is its
// input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace relay {

inline constexpr uint8_t kFuzzTargets = 8;

// "" when every property held; otherwise what broke.
std::string CheckMmsCodecOnInput(const uint8_t* data, size_t size);

}  // namespace relay
