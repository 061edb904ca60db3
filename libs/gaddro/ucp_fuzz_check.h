// The properties the UCP decoder must keep on any input, shared by the
// libFuzzer harness and the corpus replay test: it frames the input as the
// session does without reading out of bounds or stalling, every frame it
// accepts encodes back to the same bytes, and the field readers take any
// frame. Empty result: all held; else what broke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gaddro {

std::string CheckDecoderOnInput(const uint8_t* data, size_t size);

}  // namespace gaddro
