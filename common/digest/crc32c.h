// CRC32C (Castagnoli polynomial, reflected, as iSCSI and ext4 use it): the
// check value of journal records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace common {

// Continues crc over size bytes (start with 0). Uses the processor's crc32
// instruction where it has one.
uint32_t Crc32c(uint32_t crc, const void* data, size_t size);
inline uint32_t Crc32c(std::string_view data) { return Crc32c(0, data.data(), data.size()); }

}  // namespace common
