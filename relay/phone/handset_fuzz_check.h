// The checks the profile readers, the Accept header reader and the SMIL
// update must pass on any input; the fuzz harnesses and the replay of their
// corpora run the same ones. Each returns false when a check fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace relay {

// Every reader on data as a profile document: lists keep their limits and
// hold no empty or control-bearing item.
bool CheckUaProfInput(const uint8_t* data, size_t size);
// data as a request's header block: at most the maximum of items, each
// non-empty, without blanks, ",", ";" or control characters.
bool CheckAcceptInput(const uint8_t* data, size_t size);
// data as SMIL, updated by pairs taken from its own src values: no pair
// grows the text past its replacements, and a second run with the same
// pairs changes nothing more once the removals are done.
bool CheckSmilInput(const uint8_t* data, size_t size);

}  // namespace relay
