// The properties the PAP request fuzzer checks, shared by the libFuzzer
// harness (fuzz_pap_request.cpp) and the replay of its corpus in
// pap_push_test.cpp. No files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gw {

// Parses data as a PAP request and builds its push PDU; "" when every
// property held, else what was violated: an accepted request has
// recipients that pass PapRecipient's rule, content that lies within the
// input, and a PDU that is a push (type 06) ending in that content when it
// is not compiled.
std::string CheckPapRequestOnInput(const uint8_t* data, size_t size);

}  // namespace gw
