// The settings table and its loader. Every [ORVIK] and [QUIB] key that the
// gateway reads at start is one row: section, key, kind, default, limits and
// the member it fills. ORVIK.INI and QUIB.INI are read through pradlo;
// nothing here writes them.
#include "gateway/core/settings.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "common/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/routines.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

using GS = GlobalSettings;

enum class Source {
  Orvik,              // [ORVIK] of ORVIK.INI
  Quib,               // [QUIB] of QUIB.INI
  SharedThenOrvik,    // [SharedVolume] of SHARED.INI, when empty [ORVIK]
};

enum class Kind {
  Flag,        // boolean rule of pradlo::IniValueIsTrue
  Number,      // decimal, 0 .. max; zero_means replaces 0 when non-zero
  Port,        // decimal, 0 .. 65535
  Text,        // at most max characters (0: no limit); valid() when given
  EscapedText, // Text whose "\r" and "\n" escapes become CR and LF
  HexByte,     // one or two hexadecimal digits; not_hex when not hexadecimal
  SmilParDur,  // a duration, fallback key EMailAutoSmilParDur, then def
};

using Field = std::variant<bool GS::*, uint32_t GS::*, uint16_t GS::*, uint8_t GS::*,
                           std::string GS::*>;

struct SettingDef {
  Source source;
  const char* key;
  Kind kind;
  const char* def;  // the text used when the key is missing or empty
  Field field;
  int64_t max = INT32_MAX;  // Number: largest value; Text: longest (0: no limit)
  int64_t zero_means = 0;   // Number: replaces a value of 0 when non-zero
  uint8_t not_hex = 0;      // HexByte: the value of a text that is not hexadecimal
  bool (*valid)(std::string_view) = nullptr;  // Text: refuses a value when false
};

// Row makers, one per kind, so the table reads as key, default and rule.
constexpr SettingDef Flag(Source source, const char* key, const char* def, bool GS::*field) {
  return {source, key, Kind::Flag, def, field};
}
constexpr SettingDef Number(Source source, const char* key, const char* def, uint32_t GS::*field,
                            int64_t zero_means = 0, int64_t max = INT32_MAX) {
  return {source, key, Kind::Number, def, field, max, zero_means};
}
constexpr SettingDef Port(Source source, const char* key, uint16_t GS::*field) {
  return {source, key, Kind::Port, "", field, 65535};
}
constexpr SettingDef Text(Source source, const char* key, std::string GS::*field, int64_t max,
                          bool (*valid)(std::string_view) = nullptr, Kind kind = Kind::Text) {
  return {source, key, kind, "", field, max, 0, 0, valid};
}
constexpr SettingDef HexByte(Source source, const char* key, uint8_t GS::*field, uint8_t not_hex) {
  return {source, key, Kind::HexByte, "", field, 0, 0, not_hex};
}
constexpr SettingDef SmilParDur(const char* key, const char* def, std::string GS::*field) {
  return {Source::Quib, key, Kind::SmilParDur, def, field};
}

bool IsSafeIdPrefix(std::string_view text) {
  return text.find('/') == std::string_view::npos && text.find('\\') == std::string_view::npos &&
         text.find("..") == std::string_view::npos;
}

constexpr size_t kSmilParDurMax = 100;
constexpr Source kOrvik = Source::Orvik;
constexpr Source kQuib = Source::Quib;

// In reading order.
// clang-format off
const SettingDef kSettings[] = {
  Flag(kOrvik,   "Debug",                    "No",    &GS::Debug),
  Flag(kOrvik,   "Debug2",                   "No",    &GS::Debug2),
  Flag(kOrvik,   "NoDebugProtocol",          "No",    &GS::NoDebugProtocol),
  Flag(kOrvik,   "DebugAsyncSMPP",           "No",    &GS::DebugAsyncSMPP),
  Number(kOrvik, "DefaultMsgLimitPerDay",    "",      &GS::DefaultMsgLimitPerDay, kNoLimit),
  Number(kOrvik, "DefaultMsgLimitPerMonth",  "",      &GS::DefaultMsgLimitPerMonth, kNoLimit),
  Flag(kOrvik,   "SendLongMessagesAsIs",     "No",    &GS::SendLongMessagesAsIs),
  Flag(kOrvik,   "AltLongText",              "No",    &GS::AltLongText),
  Flag(kOrvik,   "DebugXmlSettings",         "No",    &GS::DebugXmlSettings),
  Flag(kOrvik,   "ExcludeSmsDetailsFromLog", "No",    &GS::ExcludeSmsDetailsFromLog),
  Number(kOrvik, "DefaultCodePage",          "",      &GS::DefaultCodePage, 0, 65535),
  Flag(kOrvik,   "OldModemHandler",          "No",    &GS::OldModemHandler),
  Number(kOrvik, "ModemSendDelay",           "",      &GS::ModemSendDelay),
  Text(kOrvik,   "SMSAccountingURL",                  &GS::SMSAccountingURL, 499),
  Number(kOrvik, "UserQueueThreshold",       "",      &GS::UserQueueThreshold, 10),
  Flag(kOrvik,   "SeparateUserQueues",       "Yes",   &GS::SeparateUserQueues),
  Flag(kOrvik,   "DisableInvalidStatusReportCheck", "No", &GS::DisableInvalidStatusReportCheck),
  Flag(kOrvik,   "DisableUserLog",           "No",    &GS::DisableUserLog),
  Flag(kOrvik,   "DisableInLog",             "No",    &GS::DisableInLog),
  Flag(kOrvik,   "DisableWebLog",            "No",    &GS::DisableWebLog),
  Flag(kOrvik,   "DisableOutLog",            "No",    &GS::DisableOutLog),
  Flag(kOrvik,   "OMAProvisioningContentDisableLiterals", "No", &GS::OMAProvisioningContentDisableLiterals),
  Number(kOrvik, "MaxRingToneFragmentCount", "",      &GS::MaxRingToneFragmentCount, 6),
  Flag(kOrvik,   "OldModemReceiptFormat",    "No",    &GS::OldModemReceiptFormat),
  Number(kOrvik, "DebugMaxSize",             "512",   &GS::DebugMaxSize),
  Flag(kOrvik,   "FlushOutLog",              "No",    &GS::FlushOutLog),
  Number(kOrvik, "MaxQDirEntries",           "10000", &GS::MaxQDirEntries, 1000000),
  Number(kOrvik, "MaxConnectionsPerPort",    "1000",  &GS::MaxConnectionsPerPort, 1000, 100000),
  Number(kOrvik, "MaxConnectionsPerAddress", "200",   &GS::MaxConnectionsPerAddress, 200, 100000),
  Number(kOrvik, "WebRequestTimeLimit",      "300",   &GS::WebRequestTimeLimit, 300, 86400),
  Flag(kOrvik,   "AccountingKeepAlive",      "Yes",   &GS::AccountingKeepAlive),
  Flag(kOrvik,   "2WayKeepAlive",            "Yes",   &GS::TwoWayKeepAlive),
  Flag(kOrvik,   "AccountingExtended",       "Yes",   &GS::AccountingExtended),
  Flag(kOrvik,   "SmppSubmitAsyncHelperThread", "Yes", &GS::SmppSubmitAsyncHelperThread),
  Flag(kOrvik,   "EnableBulkQ",              "Yes",   &GS::EnableBulkQ),
  Flag(kOrvik,   "OldRoutingLogic",          "No",    &GS::OldRoutingLogic),
  Flag(kOrvik,   "UseRouteQueues",           "No",    &GS::UseRouteQueues),
  Flag(kOrvik,   "UseGlobalTAPI",            "No",    &GS::UseGlobalTAPI),
  Number(kOrvik, "IPModemMaxBytes",          "1",     &GS::IPModemMaxBytes, 1),
  Number(kOrvik, "ModemMaxBytesPerSend",     "16",    &GS::ModemMaxBytesPerSend, 16),
  Flag(kOrvik,   "UseTempFileAttribute",     "No",    &GS::UseTempFileAttribute),
  Flag(kOrvik,   "ConcatRef16Bit",           "No",    &GS::ConcatRef16Bit),
  Text(Source::SharedThenOrvik, "MessageIDPrefix",    &GS::MessageIDPrefix, 99, IsSafeIdPrefix),
  HexByte(kOrvik, "BinaryDCS",                        &GS::BinaryDCS, 0xF5),
  HexByte(kOrvik, "LongTextDCS",                      &GS::LongTextDCS, 0),

  Flag(kQuib,    "Nokia3510Compatible",      "Yes",   &GS::Nokia3510Compatible),
  Flag(kQuib,    "ShortMMSNotification",     "No",    &GS::ShortMMSNotification),
  Flag(kQuib,    "MmsNotificationNoSubject", "No",    &GS::MmsNotificationNoSubject),
  Flag(kQuib,    "MmsNotificationNoSender",  "No",    &GS::MmsNotificationNoSender),
  Number(kQuib,  "MMSNotificationHeaderMaxSize", "",  &GS::MMSNotificationHeaderMaxSize),
  Flag(kQuib,    "EMailAutoSmil",            "Yes",   &GS::EMailAutoSmil),
  Flag(kQuib,    "EMailAutoSmilOldFormat",   "No",    &GS::EMailAutoSmilOldFormat),
  SmilParDur(    "EMailAutoSmilParDurText",  "3s",    &GS::EMailAutoSmilParDurText),
  SmilParDur(    "EMailAutoSmilParDurImage", "5s",    &GS::EMailAutoSmilParDurImage),
  SmilParDur(    "EMailAutoSmilParDurVideo", "11s",   &GS::EMailAutoSmilParDurVideo),
  Text(kQuib,    "EMailAutoSmilHeader",               &GS::EMailAutoSmilHeader, 499, nullptr, Kind::EscapedText),

  Port(kOrvik,   "WebPortSSL",                        &GS::WebPortSSL),
  Port(kOrvik,   "WebPort",                           &GS::WebPort),
  Flag(kOrvik,   "SSLRedirect",              "No",    &GS::SSLRedirect),
  Port(kOrvik,   "SMPPPort",                          &GS::SMPPPort),
  Port(kOrvik,   "SMPPPortSSL",                       &GS::SMPPPortSSL),
  Flag(kOrvik,   "SDKLinkEnabled",           "",      &GS::SDKLinkEnabled),
  Flag(kOrvik,   "ListenMMSNotificationIP",  "",      &GS::ListenMMSNotificationIP),
  Flag(kOrvik,   "EnableReceiptProcessing",  "Yes",   &GS::EnableReceiptProcessing),
  Number(kOrvik, "2WaySMSThreadCount",       "1",     &GS::TwoWaySMSThreadCount),
  Text(kOrvik,   "IPAddress",                         &GS::IPAddress, 249),
  Text(kOrvik,   "ConfigurationUpdateTriggerRestart", &GS::ConfigurationUpdateTriggerRestart, 0),
};
// clang-format on

constexpr const char* kTag = "LoadGlobalSettings";

std::string ReadRaw(Source source, const char* key) {
  switch (source) {
    case Source::Orvik:
      return pradlo::SMSIniGetProfileString("ORVIK", key);
    case Source::Quib:
      return pradlo::QuibIniGetProfileString("QUIB", key);
    case Source::SharedThenOrvik: {
      std::string value = pradlo::SharedVolumeIniGetProfileString("SharedVolume", key);
      return value.empty() ? pradlo::SMSIniGetProfileString("ORVIK", key) : value;
    }
  }
  return {};
}

// Reads a decimal number as atol does (blanks, sign, leading digits); false
// for text that does not start with a number, or is out of 0 .. max.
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

uint8_t ParseHexByte(std::string_view text, uint8_t not_hex) {
  int high = text.empty() ? -1 : common::ParseHexDigit(text[0]);
  if (high < 0) return not_hex;
  int low = text.size() < 2 ? -1 : common::ParseHexDigit(text[1]);
  return static_cast<uint8_t>(low < 0 ? high : high * 16 + low);
}

// Numbers and ports: an empty value means 0 (as atol reads it); a value that
// is not a number in range falls back to the default.
int64_t NumberValue(const SettingDef& def, const std::string& raw) {
  int64_t value = 0;
  if (!raw.empty() && !ParseNumber(raw, def.max, value)) {
    ParseNumber(def.def, def.max, value);
    DebugLogF(kTag, "%s=%s is not a number from 0 to %lld, using %lld", def.key, raw.c_str(),
              static_cast<long long>(def.max), static_cast<long long>(value));
  }
  if (value == 0 && def.zero_means != 0) value = def.zero_means;
  return value;
}

std::string TextValue(const SettingDef& def, const std::string& raw) {
  bool too_long = def.max != 0 && raw.size() > static_cast<size_t>(def.max);
  bool refused = def.valid != nullptr && !def.valid(raw);
  if (!too_long && !refused) return raw;
  DebugLogF(kTag, "%s=%s %s, using \"%s\"", def.key, raw.c_str(),
            too_long ? "is too long" : "is refused", def.def);
  return def.def;
}

std::string SmilParDurValue(const SettingDef& def, const std::string& raw) {
  std::string duration = raw.empty() ? pradlo::QuibIniGetProfileString("QUIB", "EMailAutoSmilParDur") : raw;
  if (duration.empty()) duration = def.def;
  std::string value = "<par dur=\"" + duration + "\">";
  if (value.size() <= kSmilParDurMax) return value;
  DebugLogF(kTag, "%s=%s is too long, using \"%s\"", def.key, duration.c_str(), def.def);
  return std::string("<par dur=\"") + def.def + "\">";
}

void Apply(const SettingDef& def, GlobalSettings& settings) {
  const std::string from_file = ReadRaw(def.source, def.key);
  const std::string raw = from_file.empty() ? std::string(def.def) : from_file;
  switch (def.kind) {
    case Kind::Flag:
      settings.*std::get<bool GS::*>(def.field) = pradlo::IniValueIsTrue(raw);
      break;
    case Kind::Number:
      settings.*std::get<uint32_t GS::*>(def.field) = static_cast<uint32_t>(NumberValue(def, raw));
      break;
    case Kind::Port:
      settings.*std::get<uint16_t GS::*>(def.field) = static_cast<uint16_t>(NumberValue(def, raw));
      break;
    case Kind::Text:
      settings.*std::get<std::string GS::*>(def.field) = TextValue(def, raw);
      break;
    case Kind::EscapedText: {
      std::string text = TextValue(def, raw);
      UnescapeCrLf(text);
      settings.*std::get<std::string GS::*>(def.field) = std::move(text);
      break;
    }
    case Kind::HexByte:
      settings.*std::get<uint8_t GS::*>(def.field) = ParseHexByte(raw, def.not_hex);
      break;
    case Kind::SmilParDur:
      settings.*std::get<std::string GS::*>(def.field) = SmilParDurValue(def, from_file);
      break;
  }
}

GlobalSettings g_settings;

}  // namespace

void LoadGlobalSettings(GlobalSettings& settings) {
  for (const SettingDef& def : kSettings) Apply(def, settings);
  settings.DebugMaxSizeBytes = static_cast<uint64_t>(settings.DebugMaxSize) * 1048576u;
}

std::vector<SettingKey> GlobalSettingKeys() {
  std::vector<SettingKey> keys;
  for (const SettingDef& def : kSettings) {
    switch (def.source) {
      case Source::Orvik:
        keys.push_back({"ORVIK", def.key});
        break;
      case Source::Quib:
        keys.push_back({"QUIB", def.key});
        break;
      case Source::SharedThenOrvik:
        keys.push_back({"SHARED", def.key});
        keys.push_back({"ORVIK", def.key});
        break;
    }
  }
  return keys;
}

const GlobalSettings& Settings() { return g_settings; }

void SetGlobalSettings(const GlobalSettings& settings) { g_settings = settings; }

const std::string& GetWapPpgUrl() {
  static const std::string url = [] {
    std::string value = pradlo::QuibIniGetProfileString("WAPPPG", "URL");
    return value.size() > 149 ? std::string() : value;
  }();
  return url;
}

bool GetIpNotifyUrl(std::string_view recipient, std::string* address) {
  std::string_view key = recipient;
  const size_t after = common::FindNoCase(key, "/TYPE=");
  if (after != common::kNone) key = key.substr(0, after - 6);
  if (key.empty()) return false;
  std::string value = pradlo::QuibIniGetProfileString("IPNotify", key);
  if (value.empty() || value.size() > 249) return false;
  if (address != nullptr) *address = std::move(value);
  return true;
}

}  // namespace gw
