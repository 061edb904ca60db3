// Connection section names and modem devices; see modem_names.h.
#include "common/modem/modem_names.h"

#include "common/strings/strings.h"

namespace common {

std::string FormatLinkName(std::string_view connection) {
  std::string name;
  bool has_prefix = false;
  // Any one case-insensitive match is enough to leave the "Modem - " prefix off.
  for (const char* prefix : {"SMPP - ", "HTTP - ", "UCP - ", "CIMD - ", "IPModem - "}) {
    has_prefix = has_prefix || StartsWithNoCase(connection, prefix);
  }
  if (!has_prefix) name = "Modem - ";
  for (char c : connection) {
    // Brackets become the literal text "\x5B" and "\x5D", so "GSM [1]" gives "Modem - GSM
    // \x5B1\x5D" and a "]" cannot end the bracketed section name early.
    if (c == '[') {
      name += "\\x5B";
    } else if (c == ']') {
      name += "\\x5D";
    } else {
      name += c;
    }
  }
  return name;
}

std::string ModemPortKey(std::string_view name) {
  // Only one trailing colon is removed: "COM3::" gives "COM3:".
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  return std::string(name);
}

std::string ModemPortPath(std::string_view name, std::string_view mapped) {
  const std::string key = ModemPortKey(name);
  if (key.empty()) return "";
  if (!mapped.empty()) return std::string(mapped);
  // The fallback needs the colon in the original name: "COM3" gives "", "COM3:" gives n = 3 and
  // "/dev/ttyS2".
  const bool com_name = !name.empty() && name.back() == ':';
  if (com_name && key.size() > 3 && StartsWithNoCase(key, "COM")) {
    unsigned n = 0;
    for (size_t i = 3; i < key.size(); ++i) {
      // A non-digit gives "", and so does a fourth digit once n exceeds 1000; "COM0:" is refused
      // below.
      if (key[i] < '0' || key[i] > '9' || n > 1000) return "";
      n = n * 10 + static_cast<unsigned>(key[i] - '0');
    }
    if (n == 0) return "";
    return "/dev/ttyS" + std::to_string(n - 1);
  }
  return "";
}

}  // namespace common
