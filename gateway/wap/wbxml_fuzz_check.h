// The fuzz check of the WBXML compilers, shared by the libFuzzer harness
// and the replay of its corpus: every compiler runs over the input (with
// the UTF-8 flag on and off) and its output must be a WBXML document whose
// ENDs match the elements and attribute lists it opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gw {

// Empty when the document walks cleanly to its end with nothing left open;
// otherwise what went wrong and where.
std::string CheckWbxmlNesting(const std::vector<uint8_t>& wbxml);

// Runs every compiler over data; empty when all outputs pass
// CheckWbxmlNesting and every result equals the bytes appended.
std::string FuzzWbxmlCompilers(const uint8_t* data, size_t size);

}  // namespace gw
