// The properties the WSP header encoders keep on any input, shared by the
// libFuzzer harness and the replay of its corpus: an HTTP date parses to a
// real calendar time, an Encoded-string-value decodes back to its text, and
// a header line that is not pre-encoded hex gives one whole header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gw {

// "" when every property holds for the input, else what was wrong.
std::string CheckWspHeadersOnInput(const uint8_t* data, size_t size);

}  // namespace gw
