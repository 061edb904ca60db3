// The properties the MM7 side keeps on any input, for the libFuzzer harness
// (fuzz_mm7.cpp) and the replay of its corpus: the MIME converter, the XML
// readers and recipient lists, and everything the server does with a
// request before the delivery (through a delivery that only records).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace relay {

// The input's first line is the request's Content-Type value, the rest its
// body. Needs the provider account "fuzz" with password "pw" in the
// current data root (SetUpMM7FuzzAccount). Returns "" or the broken
// property.
std::string CheckMM7OnInput(const uint8_t* data, size_t size);

// Writes the account CheckMM7OnInput logs in with; false when it cannot.
bool SetUpMM7FuzzAccount();

}  // namespace relay
