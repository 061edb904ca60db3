// The text of queue message files; see the header.
#include "common/strings/queue_file_text.h"

#include <cstdio>

namespace common {

// The section name goes through OneLineValue so it cannot break the header line; the 4 reserved
// bytes are "[", "]", CR and LF, so "SMS" gives the 7 bytes "[SMS]\r\n".
QueueFileText::QueueFileText(std::string_view section) {
  std::string name = OneLineValue(section);
  text_.reserve(name.size() + 4);
  text_.push_back('[');
  text_.append(name);
  text_.append("]\r\n");
}

bool QueueFileText::Add(std::string_view key, std::string_view value) {
  // The key is checked before anything is appended, so a rejected key leaves the text as it was.
  if (!IsValidQueueKey(key)) return false;
  text_ += key;
  text_ += '=';
  for (char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') text_ += c;
  }
  text_ += "\r\n";
  return true;
}

bool QueueFileText::AddIfSet(std::string_view key, std::string_view value) {
  // An empty value returns true before Add runs, so its key is not checked then.
  return value.empty() || Add(key, value);
}

bool QueueFileText::AddEscaped(std::string_view key, std::string_view text) {
  if (!IsValidQueueKey(key)) return false;
  text_ += key;
  text_ += '=';
  for (char c : text) {
    if (c == '\r') {
      text_ += "\\r";
    } else if (c == '\n') {
      text_ += "\\n";
    } else if (c != '\0') {
      text_ += c;
    }
  }
  text_ += "\r\n";
  return true;
}

bool QueueFileText::AddHexByte(std::string_view key, uint8_t value) {
  char digits[4];
  // Four bytes hold two uppercase digits and the NUL: 0x0F gives "0F".
  std::snprintf(digits, sizeof digits, "%02X", unsigned{value});
  return Add(key, digits);
}

bool QueueFileText::AddNumber(std::string_view key, uint32_t value) {
  char digits[16];
  // Sixteen bytes fit the ten digits of 4294967295 and the NUL.
  std::snprintf(digits, sizeof digits, "%u", value);
  return Add(key, digits);
}

bool QueueFileText::AddFlag(std::string_view key, bool set) {
  // An unset flag adds nothing, yet the result still matches what Add would give for the key.
  if (!set) return IsValidQueueKey(key);
  return Add(key, "Yes");
}

bool IsValidQueueKey(std::string_view key) {
  if (key.empty()) return false;
  unsigned char first = static_cast<unsigned char>(key.front());
  // Compared as unsigned, so bytes above 127 pass; a leading "[" would make the line read as a
  // section header.
  if (first <= 32 || first == '[') return false;
  for (char c : key) {
    if (c == '=' || c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

std::string OneLineValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
  return out;
}

}  // namespace common
