// Message ids to peers and file names; see message_ids.h.
#include "relay/mms/message_ids.h"

#include "common/strings/strings.h"

namespace relay {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// These are the characters EscapeMessageId keeps as they are; "/", "@" and every byte of 0x80 or
// more are escaped.
bool IsPlain(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_' || c == ':'; }

// True when id begins with 8 digits, sep, 2 digits, sep, 8 hex digits.
bool HasStorePattern(std::string_view id, char sep) {
  // Checking the length first keeps every index from 0 to 19 in range. Characters after the
  // twentieth, such as "@host", are not examined.
  if (id.size() < 20 || id[8] != sep || id[11] != sep) return false;
  for (size_t i = 0; i < 20; ++i) {
    if (i == 8 || i == 11) continue;
    // Positions 0 to 7 and 9 to 10 must be decimal digits; positions 12 to 19 may be any
    // hexadecimal digit.
    if (i < 11 ? !IsDigit(id[i]) : !common::IsHexDigit(id[i])) return false;
  }
  return true;
}

}  // namespace

std::string EscapeMessageId(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (const char c : id) {
    if (IsPlain(c)) {
      out.push_back(c);
      continue;
    }
    // The cast to unsigned char makes the shift work for bytes of 0x80 and above. For example "/"
    // (0x2F) becomes "-x2Fx-".
    const auto b = static_cast<unsigned char>(c);
    out += "-x";
    out.push_back(common::HexDigitChar(b >> 4));
    out.push_back(common::HexDigitChar(b & 15));
    out += "x-";
  }
  return out;
}

std::string UnescapeMessageId(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (size_t i = 0; i < id.size(); ++i) {
    // The test i + 6 <= size guarantees all six characters exist. A partial or malformed sequence
    // copies its "-" as is and scanning resumes at the next character.
    if (i + 6 <= id.size() && id[i] == '-' && id[i + 1] == 'x' && common::IsHexDigit(id[i + 2]) &&
        common::IsHexDigit(id[i + 3]) && id[i + 4] == 'x' && id[i + 5] == '-') {
      const char c = static_cast<char>(common::HexDigitValue(id[i + 2]) * 16 + common::HexDigitValue(id[i + 3]));
      if (c != '\0') out.push_back(c);
      // Adding 5 here plus the loop's increment steps over all six characters of the escape.
      i += 5;
      continue;
    }
    out.push_back(id[i]);
  }
  return out;
}

std::string MessageIdToFileName(std::string_view id) {
  std::string out(id);
  // For example "12345678/90/ABCDEF01@h" becomes "12345678.90.ABCDEF01@h". An id that fails the
  // pattern keeps its slashes.
  if (HasStorePattern(out, '/')) out[8] = out[11] = '.';
  return out;
}

std::string FileNameToMessageId(std::string_view name) {
  std::string out = UnescapeMessageId(name);
  // Unescaping comes first, so the pattern is tested on the decoded id.
  if (HasStorePattern(out, '.')) out[8] = out[11] = '/';
  return out;
}

}  // namespace relay
