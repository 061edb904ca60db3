// The value rules of the settings-table engine.
#include "common/runtime/settings_table.h"

#include "common/strings/log.h"
#include "common/strings/strings.h"

namespace common {
namespace {

constexpr size_t kSmilParDurMax = 100;

// Reads a decimal number as atol does (blanks, sign, leading digits); false
// for text that does not start with a number, or is out of 0 .. max. The
// digits are checked against max before they can overflow 64 bits.
bool ParseNumber(std::string_view text, int64_t max, int64_t& out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > max) return false;
  }
  if (negative && value != 0) return false;
  out = value;
  return true;
}

}  // namespace

bool SettingFlagValue(const std::string& raw) { return IsTrueValue(raw); }

// Numbers and ports: an empty value means 0 (as atol reads it); a value that
// is not a number in range falls back to the default.
int64_t SettingNumberValue(const SettingRule& rule, const std::string& raw, const char* tag) {
  int64_t value = 0;
  if (!raw.empty() && !ParseNumber(raw, rule.max, value)) {
    ParseNumber(rule.def, rule.max, value);
    LogF(tag, "%s=%s is not a number from 0 to %lld, using %lld", rule.key, raw.c_str(),
         static_cast<long long>(rule.max), static_cast<long long>(value));
  }
  if (value == 0 && rule.zero_means != 0) value = rule.zero_means;
  return value;
}

std::string SettingTextValue(const SettingRule& rule, const std::string& raw, const char* tag) {
  bool too_long = rule.max != 0 && raw.size() > static_cast<size_t>(rule.max);
  bool refused = rule.valid != nullptr && !rule.valid(raw);
  std::string value = raw;
  if (too_long || refused) {
    LogF(tag, "%s=%s %s, using \"%s\"", rule.key, raw.c_str(),
         too_long ? "is too long" : "is refused", rule.def);
    value = rule.def;
  }
  if (rule.kind == SettingKind::EscapedText) UnescapeCrLf(value);
  return value;
}

uint8_t SettingHexByteValue(std::string_view text, uint8_t not_hex) {
  int high = text.empty() ? -1 : ParseHexDigit(text[0]);
  if (high < 0) return not_hex;
  int low = text.size() < 2 ? -1 : ParseHexDigit(text[1]);
  return static_cast<uint8_t>(low < 0 ? high : high * 16 + low);
}

std::string SettingSmilParDurValue(const SettingRule& rule, const std::string& from_file,
                                   SettingReader read, const char* tag) {
  std::string duration = from_file.empty() ? read(rule.source, "EMailAutoSmilParDur") : from_file;
  if (duration.empty()) duration = rule.def;
  std::string value = "<par dur=\"" + duration + "\">";
  if (value.size() <= kSmilParDurMax) return value;
  LogF(tag, "%s=%s is too long, using \"%s\"", rule.key, duration.c_str(), rule.def);
  return std::string("<par dur=\"") + rule.def + "\">";
}

}  // namespace common
