// Console output that never stalls the program: standard error may be a pipe
// that nobody reads, and a full pipe must not block the thread that logs.
#pragma once

#include <cstddef>
#include <string_view>

namespace plat {

// Writes text to standard error without blocking: a part that does not fit
// at once (a full pipe or terminal) is dropped. Returns the bytes written.
// Safe from any thread; concurrent calls do not interleave their texts.
size_t WriteStandardErrorNoWait(std::string_view text);

}  // namespace plat
