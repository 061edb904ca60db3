// The properties the readers of the relay's SMS side keep on any input,
// checked by the libFuzzer harness (fuzz_sms_side.cpp) and by the replay of
// its corpus (fuzz_corpus/) as an ordinary test. The first input octet
// picks the reader: a segment file's text, a holding file's name, a push in
// hex, a push proxy gateway job, or segment lines ("<udh> <binary> <data>")
// to join; the rest is its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace relay {

inline constexpr uint8_t kSmsSideFuzzTargets = 5;

// "" when every property held; otherwise what broke.
std::string CheckSmsSideOnInput(const uint8_t* data, size_t size);

}  // namespace relay
