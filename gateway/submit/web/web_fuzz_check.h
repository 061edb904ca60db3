// The properties the web server's request decoding must keep on any input,
// shared by the libFuzzer harness and the replay of its corpus: no fault on
// any bytes; values taken from headers stay within their limits; recipient
// entries stay within theirs; and every short message a segmentation makes
// fits one SMS (140 octets of header and data), whatever header it was
// given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gw {

// Runs the request-line and header getters, the multipart rewrite (uploads
// go under temp_root), the recipient splitting and the segmentation of the
// request's "Data"/"UDH" (binary) and "Text" over data taken as a received
// request. Returns "" when every property holds, else what broke.
std::string CheckWebRequestOnInput(const uint8_t* data, size_t size, const std::string& temp_root);

}  // namespace gw
