// The properties the route workers keep on any input from outside, for the
// libFuzzer harness (fuzz_routes.cpp) and the replay of its corpus. The
// input's first byte chooses the target, the rest is its input:
//   'A': a provider's answer to a submission and to a report (the judge);
//   'M': a queued binary MMS (message type and header recipients);
//   'D': an authentication challenge (GetAuthParameter, SaveDigestChallenge
//        and the next request's authorization line).
// The digest target writes DIGEST.INI below the current data root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace relay {

// "" or the broken property.
std::string CheckRouteInput(const uint8_t* data, size_t size);

}  // namespace relay
