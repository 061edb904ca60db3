// The settings-table engine both programs use. Each program keeps its own
// record and its own table: one row per INI key with its source (a number the
// program's reader understands: which file and section), kind, default,
// limits and the member it fills. A value out of its range falls back to the
// default with a log line under the loader's tag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace common {

enum class SettingKind {
  Flag,        // boolean rule of IsTrueValue
  Number,      // decimal, 0 .. max, into 32 bits; zero_means replaces 0
  Number64,    // the same into 64 bits
  Port,        // decimal, 0 .. 65535
  Text,        // at most max characters (0: no limit); valid() when given
  EscapedText, // Text whose "\r" and "\n" escapes become CR and LF
  HexByte,     // one or two hexadecimal digits; not_hex when not hexadecimal
  SmilParDur,  // "<par dur=\"..\">": the key, else EMailAutoSmilParDur, else def
};

// The parts of a row that do not depend on the record.
struct SettingRule {
  int source = 0;
  const char* key = "";
  SettingKind kind = SettingKind::Flag;
  const char* def = "";     // the text used when the key is missing or empty
  int64_t max = INT32_MAX;  // Number: largest value; Text: longest (0: no limit)
  int64_t zero_means = 0;   // Number: replaces a value of 0 when non-zero
  uint8_t not_hex = 0;      // HexByte: the value of a text that is not hexadecimal
  bool (*valid)(std::string_view) = nullptr;  // Text: refuses a value when false
};

// Reads the raw text of a key from the row's source ("" when missing).
using SettingReader = std::string (*)(int source, const char* key);

// The value rules, for the loader below and for tests. Each logs its
// fallback under tag.
int64_t SettingNumberValue(const SettingRule& rule, const std::string& raw, const char* tag);
std::string SettingTextValue(const SettingRule& rule, const std::string& raw, const char* tag);
uint8_t SettingHexByteValue(std::string_view text, uint8_t not_hex);
std::string SettingSmilParDurValue(const SettingRule& rule, const std::string& from_file,
                                   SettingReader read, const char* tag);
bool SettingFlagValue(const std::string& raw);

template <class Rec>
struct SettingRow {
  SettingRule rule;
  std::variant<bool Rec::*, uint32_t Rec::*, uint64_t Rec::*, uint16_t Rec::*, uint8_t Rec::*,
               std::string Rec::*>
      field;
};

// Row makers, one per kind, so a table reads as key, default and rule.
template <class Rec>
constexpr SettingRow<Rec> Flag(int source, const char* key, const char* def, bool Rec::*field) {
  return {{source, key, SettingKind::Flag, def}, field};
}
template <class Rec>
constexpr SettingRow<Rec> Number(int source, const char* key, const char* def,
                                 uint32_t Rec::*field, int64_t zero_means = 0,
                                 int64_t max = INT32_MAX) {
  return {{source, key, SettingKind::Number, def, max, zero_means}, field};
}
template <class Rec>
constexpr SettingRow<Rec> Number64(int source, const char* key, const char* def,
                                   uint64_t Rec::*field, int64_t zero_means, int64_t max) {
  return {{source, key, SettingKind::Number64, def, max, zero_means}, field};
}
template <class Rec>
constexpr SettingRow<Rec> Port(int source, const char* key, uint16_t Rec::*field) {
  return {{source, key, SettingKind::Port, "", 65535}, field};
}
template <class Rec>
constexpr SettingRow<Rec> Text(int source, const char* key, std::string Rec::*field, int64_t max,
                               bool (*valid)(std::string_view) = nullptr,
                               SettingKind kind = SettingKind::Text) {
  return {{source, key, kind, "", max, 0, 0, valid}, field};
}
template <class Rec>
constexpr SettingRow<Rec> HexByte(int source, const char* key, uint8_t Rec::*field,
                                  uint8_t not_hex) {
  return {{source, key, SettingKind::HexByte, "", 0, 0, not_hex}, field};
}
template <class Rec>
constexpr SettingRow<Rec> SmilParDur(int source, const char* key, const char* def,
                                     std::string Rec::*field) {
  return {{source, key, SettingKind::SmilParDur, def}, field};
}

// Applies one row: reads its key and stores the value by its kind.
template <class Rec>
void ApplySettingRow(const SettingRow<Rec>& row, Rec& rec, SettingReader read, const char* tag) {
  const SettingRule& rule = row.rule;
  const std::string from_file = read(rule.source, rule.key);
  const std::string raw = from_file.empty() ? std::string(rule.def) : from_file;
  switch (rule.kind) {
    case SettingKind::Flag:
      rec.*std::get<bool Rec::*>(row.field) = SettingFlagValue(raw);
      break;
    case SettingKind::Number:
      rec.*std::get<uint32_t Rec::*>(row.field) =
          static_cast<uint32_t>(SettingNumberValue(rule, raw, tag));
      break;
    case SettingKind::Number64:
      rec.*std::get<uint64_t Rec::*>(row.field) =
          static_cast<uint64_t>(SettingNumberValue(rule, raw, tag));
      break;
    case SettingKind::Port:
      rec.*std::get<uint16_t Rec::*>(row.field) =
          static_cast<uint16_t>(SettingNumberValue(rule, raw, tag));
      break;
    case SettingKind::Text:
    case SettingKind::EscapedText:
      rec.*std::get<std::string Rec::*>(row.field) = SettingTextValue(rule, raw, tag);
      break;
    case SettingKind::HexByte:
      rec.*std::get<uint8_t Rec::*>(row.field) = SettingHexByteValue(raw, rule.not_hex);
      break;
    case SettingKind::SmilParDur:
      rec.*std::get<std::string Rec::*>(row.field) =
          SettingSmilParDurValue(rule, from_file, read, tag);
      break;
  }
}

template <class Rec, size_t N>
void LoadSettingsTable(const SettingRow<Rec> (&rows)[N], Rec& rec, SettingReader read,
                       const char* tag) {
  for (const SettingRow<Rec>& row : rows) ApplySettingRow(row, rec, read, tag);
}

}  // namespace common
