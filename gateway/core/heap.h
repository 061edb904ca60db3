// The gateway's heap pair. Every block is zero-filled and 64 bytes larger
// than asked for (old callers rely on the slack for a terminating NUL or a
// short overrun), and a process-wide count of live blocks feeds the Debug2
// lines "Memory blocks = %u". New code holds text in std::string and bytes in
// std::vector; this pair serves the routines that hand out raw blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gw {

inline constexpr size_t kHeapSlack = 64;

// A zero-filled block of size + 64 usable bytes, or null. Release with GWfree.
void* GWmalloc(size_t size);
// Resizes a GWmalloc block to size + 64 bytes, zero-filling any new part;
// null block behaves as GWmalloc. Null on failure (the old block stays valid).
void* GWrealloc(void* block, size_t size);
// Releases a GWmalloc block; non-zero on success. A null pointer or a block
// this heap did not hand out is refused: logs "Error" and returns 0.
int GWfree(void* block);
// Live blocks now.
uint32_t GWBlockCount();

}  // namespace gw
