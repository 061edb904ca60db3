// Unpredictable bytes from the kernel, for values a peer must not guess
// (DNS query ids).
#pragma once

#include <cstddef>

namespace plat {

// Fills size bytes with getrandom(); false when the kernel gave fewer.
bool RandomBytes(void* buffer, size_t size);

}  // namespace plat
