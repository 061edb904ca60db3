// CRC32C by table, or by the SSE4.2 instruction when the processor has it.
#include "common/digest/crc32c.h"

#include <array>
#include <cstring>

namespace common {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // reflected Castagnoli

// Entry i is i shifted right eight times, XORing in the polynomial whenever a 1 bit drops off; the
// table is computed at compile time.
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t ByTable(uint32_t crc, const unsigned char* p, size_t size) {
  // The low byte of crc XOR the input byte indexes the table, and the rest of crc shifts down
  // eight bits.
  for (size_t i = 0; i < size; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t ByInstruction(uint32_t crc, const unsigned char* p,
                                                          size_t size) {
  uint64_t c = crc;
  // Eight bytes per instruction; memcpy reads unaligned words without undefined behaviour, and the
  // remaining bytes go one at a time.
  while (size >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
    p += 8;
    size -= 8;
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  while (size > 0) {
    c32 = __builtin_ia32_crc32qi(c32, *p++);
    --size;
  }
  return c32;
}

bool HasInstruction() {
  // The processor check runs once per process.
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

uint32_t Crc32c(uint32_t crc, const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // Inverting on entry and on exit makes chaining work: Crc32c(Crc32c(0, a), b) equals one call
  // over a followed by b, and a start of 0 becomes an initial register of all ones.
  crc = ~crc;
#if defined(__x86_64__)
  if (HasInstruction()) return ~ByInstruction(crc, p, size);
#endif
  return ~ByTable(crc, p, size);
}

}  // namespace common
