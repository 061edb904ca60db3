// The display names an SMS account used for e-mail addresses it wrote to:
// USERS/<account>/EMNAME (an index file of 512-byte records, the address
// as the key at byte 0, the name at byte 256). Mail that later arrives for
// the account from such an address without a name shows the remembered
// one. Failures return false without a message: callers go on without a
// name.
#pragma once

#include <string>
#include <string_view>

namespace relay {

inline constexpr size_t kEmailNameRecord = 512;
inline constexpr size_t kEmailNameKey = 255;

// Remembers name for address (each cut at 255 bytes on a UTF-8 boundary).
// The index is created when it cannot be opened. A later name for the same
// address takes the place of the earlier one; the same name again adds
// nothing. False when the index cannot be opened or written, or a value is
// empty.
bool AddEMailNameIndex(std::string_view account, std::string_view address, std::string_view name);

// The name remembered for address; false when there is none or no index.
bool FindEMailNameIndex(std::string_view account, std::string_view address, std::string& name);

}  // namespace relay
