// The properties the fuzz harness of the delivery engine checks on one
// input: recipient lines and a PDU through the engine (classification,
// routing, the builders of the passes) in a scratch data directory, and
// the input as an answer of the accounting and routing servers through
// their readers. Shared by fuzz_delivery and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace relay {

// Input layout: up to the first NUL byte, recipient lines separated by LF
// (at most 16); after it, the PDU. Empty when every property holds, else
// the first broken one.
std::string CheckDeliveryOnInput(const uint8_t* data, size_t size);

}  // namespace relay
