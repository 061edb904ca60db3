// The properties the MM4 composers keep on any queued message, for the
// libFuzzer harness (fuzz_mm4_mail.cpp) and the replay of its corpus
// (fuzz_corpus/). The input's first byte is the entry's message type, the
// rest the queued binary MMS; both composers run on it with fixed settings.
// Writes no file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace relay {

// "" or the broken property.
std::string CheckMm4MailInput(const uint8_t* data, size_t size);

}  // namespace relay
