// The checks of the request-framing fuzz harness, shared by the harness
// (fuzz_request_framing.cpp) and the replay of its corpus: the header scan
// and the chunked-body scan of a request, fed whole and in pieces. No files.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Runs the scans over data and returns what went wrong, or "" when every
// rule held: the pieces give the answer of the whole, lengths stay inside
// the buffer, and stripping a complete body never makes it longer.
std::string CheckRequestFraming(std::string_view data);

}  // namespace common
