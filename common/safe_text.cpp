// Texts from outside made safe for file names and log lines. See the header.
#include "common/safe_text.h"

namespace common {

std::string SanitiseFileNamePart(std::string_view text) {
  static constexpr std::string_view kReplaced = "?*:/\\|<>\"";
  std::string out;
  out.reserve(text.size());
  bool only_dots = true;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (kReplaced.find(c) != std::string_view::npos) c = '-';
    if (c != '.') only_dots = false;
    out += c;
  }
  if (only_dots) {
    for (char& c : out) c = '-';
  }
  return out;
}

std::string PrintableText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

}  // namespace common
