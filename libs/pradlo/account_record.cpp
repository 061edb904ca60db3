// Field access of the 512-byte SMS account record and the account-name rule.
// The record's bytes are stored as they are in USERS.DAT (account_store.cpp).
#include <algorithm>

#include "libs/pradlo/pradlo.h"

namespace pradlo {
namespace {

constexpr size_t kMaxAccountName = SmsAccountRecord::kPassword - 1;  // 50 bytes + NUL

// A field [offset, end) must be non-empty and lie within kSize bytes. Otherwise Text returns an
// empty string and SetText changes nothing.
bool ValidField(size_t offset, size_t end) {
  return offset < end && end <= SmsAccountRecord::kSize;
}

}  // namespace

std::string SmsAccountRecord::Text(size_t offset, size_t end) const {
  if (!ValidField(offset, end)) return std::string();
  const char* start = reinterpret_cast<const char*>(bytes + offset);
  const void* nul = std::memchr(start, '\0', end - offset);
  // Without a NUL the whole field is the text.
  size_t length = nul != nullptr ? static_cast<const char*>(nul) - start : end - offset;
  return std::string(start, length);
}

void SmsAccountRecord::SetText(size_t offset, size_t end, std::string_view text) {
  if (!ValidField(offset, end)) return;
  // At most end - offset - 1 bytes are copied and the rest is zeroed, so a NUL always remains.
  // With an 8-byte field and 10 characters, 7 are kept and one NUL follows.
  size_t length = std::min(text.size(), end - offset - 1);
  std::memcpy(bytes + offset, text.data(), length);
  std::memset(bytes + offset + length, 0, end - offset - length);
}

// Little-endian. An offset whose four bytes pass kSize reads as 0, and SetU32 ignores it.
uint32_t SmsAccountRecord::U32(size_t offset) const {
  if (offset + 4 > kSize) return 0;
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void SmsAccountRecord::SetU32(size_t offset, uint32_t value) {
  if (offset + 4 > kSize) return;
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool IsValidAccountName(std::string_view name) {
  if (name.empty() || name.size() > kMaxAccountName) return false;
  // Names of "." or containing ".." are refused, and so is any slash, backslash, control character
  // or DEL.
  if (name == "." || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

}  // namespace pradlo
