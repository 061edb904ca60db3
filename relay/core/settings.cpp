// The relay's settings table (the engine is common/runtime/settings_table.h).
#include "relay/core/settings.h"

#include "common/runtime/settings_table.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"

namespace relay {
namespace {

using RS = RelaySettings;
using common::Flag;
using common::HexByte;
using common::Number;
using common::Number64;
using common::SmilParDur;
using common::Text;

// Each row in the table names one of these sources, and ReadRaw uses that source to choose the INI
// file and section.
enum Source : int {
  Quib,   // [QUIB] of QUIB.INI
  Orvik,  // [ORVIK] of ORVIK.INI
};

// Fallback log lines are tagged with this, and so is the separate LocalNumberPrefix read; the test
// finds fallbacks by the prefix "LoadRelaySettings: key=".
constexpr const char* kTag = "LoadRelaySettings";
constexpr int kQ = Source::Quib;
constexpr int kO = Source::Orvik;
// Far above any real setting, low enough that the byte counts fit 64 bits.
constexpr int64_t kMaxKilobytes = int64_t{1} << 32;
// Upper bound for DebugMaxSize: 2^24 megabytes times 1048576 is 2^44 bytes, which fits easily in
// the uint64_t DebugMaxSizeBytes.
constexpr int64_t kMaxMegabytes = int64_t{1} << 24;
// The kind given to the EMailAutoSmilHeader row, so its escapes are turned into control
// characters.
constexpr common::SettingKind kEscaped = common::SettingKind::EscapedText;

// A source of kO reads [ORVIK] through the SMS INI call, and every other value reads [QUIB].
// LoadRelaySettings treats an empty result as an unset key.
std::string ReadRaw(int source, const char* key) {
  return source == kO ? pradlo::SMSIniGetProfileString("ORVIK", key)
                      : pradlo::QuibIniGetProfileString("QUIB", key);
}

// In reading order. The address lists have no length limit.
// clang-format off
const common::SettingRow<RS> kSettings[] = {
  Flag(kQ,   "Debug",                      "No",  &RS::Debug),
  Flag(kQ,   "ConvertImages",              "Yes", &RS::ConvertImages),
  Flag(kQ,   "ConvertEMailWAVAMR",         "Yes", &RS::ConvertEMailWAVAMR),
  Flag(kQ,   "ConvertEMailBMPJPG",         "Yes", &RS::ConvertEMailBMPJPG),
  Flag(kQ,   "ConvertScaleToScreen",       "Yes", &RS::ConvertScaleToScreen),
  Flag(kQ,   "Nokia3510Compatible",        "Yes", &RS::Nokia3510Compatible),
  Flag(kQ,   "ShortMMSNotification",       "No",  &RS::ShortMMSNotification),
  Flag(kQ,   "MMSNotificationNoSubject",   "No",  &RS::MMSNotificationNoSubject),
  Flag(kQ,   "MMSNotificationNoSender",    "No",  &RS::MMSNotificationNoSender),
  Flag(kQ,   "CompactMMSURL",              "No",  &RS::CompactMMSURL),
  Flag(kQ,   "WAPPushToExternalUsers",     "No",  &RS::WAPPushToExternalUsers),
  Flag(kQ,   "SMSPushToExternalUsers",     "No",  &RS::SMSPushToExternalUsers),
  Flag(kQ,   "EnableDeliveryNotification", "Yes", &RS::EnableDeliveryNotification),
  Flag(kQ,   "EnableReadReceipt",          "Yes", &RS::EnableReadReceipt),
  Flag(kQ,   "SMTPRequireAuth",            "No",  &RS::SMTPRequireAuth),
  Number64(kQ, "MMSMessageSizeLimit",      "0",   &RS::MMSMessageSizeLimit, 0, kMaxKilobytes),
  Flag(kQ,   "NoChargeMMSToEMail",         "No",  &RS::NoChargeMMSToEMail),
  Flag(kQ,   "MM4AckToSourceIP",           "No",  &RS::MM4AckToSourceIP),
  Flag(kQ,   "ReplaceCIDinSMIL",           "No",  &RS::ReplaceCIDinSMIL),
  Flag(kQ,   "RemovePlusFromEMail",        "No",  &RS::RemovePlusFromEMail),
  Flag(kQ,   "EnableKeepAlive",            "Yes", &RS::EnableKeepAlive),
  Flag(kQ,   "EMailAutoSmil",              "Yes", &RS::EMailAutoSmil),
  Flag(kQ,   "EMailAutoSmilOldFormat",     "No",  &RS::EMailAutoSmilOldFormat),
  Flag(kQ,   "EMailKeepSmil",              "No",  &RS::EMailKeepSmil),
  SmilParDur(kQ, "EMailAutoSmilParDurText",  "3s",  &RS::EMailAutoSmilParDurText),
  SmilParDur(kQ, "EMailAutoSmilParDurImage", "5s",  &RS::EMailAutoSmilParDurImage),
  SmilParDur(kQ, "EMailAutoSmilParDurVideo", "11s", &RS::EMailAutoSmilParDurVideo),
  Text(kQ,   "EMailAutoSmilHeader",              &RS::EMailAutoSmilHeader, 499, nullptr, kEscaped),
  Flag(kQ,   "EMailSMSTextOnly",           "No",  &RS::EMailSMSTextOnly),
  Flag(kQ,   "DisableMMSDirectDelivery",   "No",  &RS::DisableMMSDirectDelivery),
  Flag(kQ,   "ForceRoutingCallback",       "No",  &RS::ForceRoutingCallback),
  Flag(kQ,   "DisableTransactionID",       "No",  &RS::DisableTransactionID),
  Number(kQ, "MMSNotificationHeaderMaxSize", "",  &RS::MMSNotificationHeaderMaxSize),
  Number(kQ, "MaxRecipsPerMMS",            "1000", &RS::MaxRecipsPerMMS),
  Text(kQ,   "MSISDNHeader",                     &RS::MSISDNHeader, 499),
  Text(kQ,   "MSISDNHeaderPrefixConvert",        &RS::MSISDNHeaderPrefixConvert, 499),
  Text(kQ,   "MSISDNRecipientPrefixConvert",     &RS::MSISDNRecipientPrefixConvert, 999),
  Text(kQ,   "MSISDNHeaderDefaultCountryCode",   &RS::MSISDNHeaderDefaultCountryCode, 49),
  Text(kQ,   "MSISDNHeaderLocalPrefix",          &RS::MSISDNHeaderLocalPrefix, 49),
  Flag(kQ,   "MSISDNHeaderAutoProvision",  "",    &RS::MSISDNHeaderAutoProvision),
  Flag(kQ,   "MSISDNHeaderEricssonFormat", "No",  &RS::MSISDNHeaderEricssonFormat),
  Flag(kQ,   "MSISDNHeaderNokiaFormat",    "No",  &RS::MSISDNHeaderNokiaFormat),
  Flag(kQ,   "MSISDNHeaderConvertToLocalNumber", "No", &RS::MSISDNHeaderConvertToLocalNumber),
  Flag(kQ,   "MSISDNHeaderRequiredForReceive", "No", &RS::MSISDNHeaderRequiredForReceive),
  Flag(kQ,   "MSISDNMatchRequiredForReceive", "Yes", &RS::MSISDNMatchRequiredForReceive),
  Text(kQ,   "MSISDNHeaderDNCode",               &RS::MSISDNHeaderDNCode, 49),
  Number(kQ, "MSISDNHeaderDNOffsetMin",    "",    &RS::MSISDNHeaderDNOffsetMin),
  Number(kQ, "MSISDNHeaderDNOffsetMax",    "",    &RS::MSISDNHeaderDNOffsetMax),
  Text(kQ,   "MSISDNHeaderGateways",             &RS::MSISDNHeaderGateways, 0),
  Text(kQ,   "AdminIPAddressList",               &RS::AdminIPAddressList, 0),
  Text(kQ,   "SMTPIPAddressList",                &RS::SMTPIPAddressList, 0),
  Text(kQ,   "QUIBIPRestrict",                   &RS::QUIBIPRestrict, 0),
  Text(kQ,   "AutoBCC",                          &RS::AutoBCC, 1024),
  Number(kQ, "LocalNumberMaxLength",       "",    &RS::LocalNumberMaxLength),
  Number(kQ, "CityCodeLength",             "",    &RS::CityCodeLength),
  Number(kQ, "ShortCodeMaxLength",         "5",   &RS::ShortCodeMaxLength),
  Number(kQ, "PhoneNumberMaxLength",       "20",  &RS::PhoneNumberMaxLength),
  Text(kQ,   "MMSAccountingURL",                 &RS::MMSAccountingURL, 499),
  Flag(kQ,   "MMSAccountingEnableMMSOut",  "Yes", &RS::MMSAccountingEnableMMSOut),
  Flag(kO,   "AccountingKeepAlive",        "Yes", &RS::SmsAccountingKeepAlive),
  Flag(kQ,   "AccountingKeepAlive",        "Yes", &RS::AccountingKeepAlive),
  Flag(kQ,   "RoutingKeepAlive",           "Yes", &RS::RoutingKeepAlive),
  Text(kQ,   "AccountingExtraHeaders",           &RS::AccountingExtraHeaders, 499),
  Text(kQ,   "MMSRoutingURL",                    &RS::MMSRoutingURL, 499),
  Flag(kO,   "SendLongMessagesAsIs",       "No",  &RS::SendLongMessagesAsIs),
  Text(kO,   "SMSAccountingURL",                 &RS::SMSAccountingURL, 499),
  Flag(kO,   "SeparateUserQueues",         "No",  &RS::SeparateUserQueues),
  Flag(kQ,   "DisableMMSUserStats",        "No",  &RS::DisableMMSUserStats),
  Flag(kQ,   "DisableEmailFullNameLookup", "No",  &RS::DisableEmailFullNameLookup),
  Flag(kQ,   "MM7QuotedPrintableOK",       "No",  &RS::MM7QuotedPrintableOK),
  Flag(kQ,   "MM4QuotedPrintableOK",       "Yes", &RS::MM4QuotedPrintableOK),
  Flag(kQ,   "RouteEAIFDeliveryReport",    "No",  &RS::RouteEAIFDeliveryReport),
  Text(kQ,   "HeaderUserAgent",                  &RS::HeaderUserAgent, 249),
  Text(kQ,   "HeaderProfile",                    &RS::HeaderProfile, 249),
  Flag(kQ,   "SuppressMMSInDeliveryReport", "No", &RS::SuppressMMSInDeliveryReport),
  Number(kQ, "DebugMaxSize",               "512", &RS::DebugMaxSize, 0, kMaxMegabytes),
  Number(kO, "MaxQDirEntries",             "10000", &RS::MaxQDirEntries, 1000000),
  HexByte(kO, "BinaryDCS",                        &RS::BinaryDCS, 0xF5),
  Text(kQ,   "DefaultMMSVersion",                &RS::DefaultMMSVersionText, 0),
  Flag(kO,   "ConcatRef16Bit",             "No",  &RS::ConcatRef16Bit),
  Text(kQ,   "IPAddress",                        &RS::IPAddress, 249),
  Number(kQ, "WebPort",                    "8080", &RS::WebPort, 0, 65535),
  Flag(kQ,   "AutoRouteReceipts",          "Yes", &RS::AutoRouteReceipts),
  Flag(kQ,   "EnableBulkVASPQ",            "Yes", &RS::EnableBulkVASPQ),
  Text(kQ,   "DefaultOutboundRoute",             &RS::DefaultOutboundRoute, 49),
  Number(kQ, "DefaultMsgLimitPerDay",      "0",   &RS::MmsDefaultMsgLimitPerDay),
  Number(kQ, "DefaultMsgLimitPerMonth",    "0",   &RS::MmsDefaultMsgLimitPerMonth),
  Number(kO, "DefaultMsgLimitPerDay",      "0",   &RS::SmsDefaultMsgLimitPerDay),
  Number(kO, "DefaultMsgLimitPerMonth",    "0",   &RS::SmsDefaultMsgLimitPerMonth),
  Number(kQ, "ViewCodeLockSeconds",        "900", &RS::ViewCodeLockSeconds, 900, 86400),
};
// clang-format on

RelaySettings g_settings;

}  // namespace

std::string NormaliseAddressList(std::string_view text) {
  std::string out;
  std::string entry;
  // An empty entry is skipped, so leading, trailing or doubled separators add nothing. The comma
  // goes in only between two kept entries.
  auto flush = [&] {
    if (entry.empty()) return;
    if (!out.empty()) out += ',';
    out += entry;
    entry.clear();
  };
  for (char c : text) {
    if (c == ',' || c == ';') {
      flush();
    } else if (c != ' ' && c != '\t') {
      entry += c;
    }
  }
  // Keeps the last entry, which has no separator after it.
  flush();
  return out;
}

// Index i gives 0x90 + i, so "1.2" gives 0x92. Any other text, including empty, gives 0x90, the
// same as "1.0".
uint8_t MmsVersionByte(std::string_view text) {
  static const char* const kVersions[] = {"1.0", "1.1", "1.2", "1.3"};
  for (uint8_t i = 0; i < 4; ++i) {
    if (common::EqualsNoCase(text, kVersions[i])) return static_cast<uint8_t>(0x90 + i);
  }
  return 0x90;
}

// The table is loaded first. Every step after it rewrites or derives fields from the loaded values
// or from raw keys, so the steps must stay after the table load.
void LoadRelaySettings(RelaySettings& settings, bool converters_present) {
  common::LoadSettingsTable(kSettings, settings, ReadRaw, kTag);
  // This runs after the table, so a "Yes" in the INI cannot switch on a conversion when the tools
  // are missing.
  if (!converters_present) {
    settings.ConvertImages = settings.ConvertEMailWAVAMR = false;
    settings.ConvertEMailBMPJPG = settings.ConvertScaleToScreen = false;
  }
  // The raw key is read again so the derived default applies only when the key is absent or empty,
  // while an explicit "No" stays false. For example, MSISDNHeader=X-MSISDN with no AutoProvision
  // key gives true.
  if (ReadRaw(kQ, "MSISDNHeaderAutoProvision").empty()) {
    settings.MSISDNHeaderAutoProvision = !settings.MSISDNHeader.empty();
  }
  // assign(1, '0') rather than = "0": GCC 12 reports a false -Wrestrict
  // overlap for the C-string assignment here.
  if (ReadRaw(kQ, "MSISDNHeaderLocalPrefix").empty()) settings.MSISDNHeaderLocalPrefix.assign(1, '0');
  // Strips every leading '+'. "++44" becomes "44", a value of only pluses becomes empty, and a
  // value with no '+' is left as it is, since that erases zero characters.
  std::string& country = settings.MSISDNHeaderDefaultCountryCode;
  country.erase(0, country.find_first_not_of('+') == std::string::npos
                       ? country.size()
                       : country.find_first_not_of('+'));
  // The allow-list fields are normalised after loading, so readers only ever see the comma-joined
  // form.
  for (std::string* list : {&settings.MSISDNHeaderGateways, &settings.AdminIPAddressList,
                            &settings.SMTPIPAddressList, &settings.QUIBIPRestrict}) {
    *list = NormaliseAddressList(*list);
  }
  // LocalNumberPrefix is read outside the table with a 49-character text rule. When
  // LocalNumberMaxLength is 0, the field keeps whatever the caller's record already held.
  if (settings.LocalNumberMaxLength != 0) {
    common::SettingRule rule{kQ, "LocalNumberPrefix", common::SettingKind::Text, "", 49};
    settings.LocalNumberPrefix = common::SettingTextValue(rule, ReadRaw(kQ, rule.key), kTag);
  }
  // A zero DCS, whether from "0" or a failed parse, is replaced by 0xF5. The test expects this
  // without a log line.
  if (settings.BinaryDCS == 0) settings.BinaryDCS = 0xF5;
  // Cleared first so loading into an already filled record does not append duplicates. Keys are
  // read from SystemUser1 up to SystemUser100 and stop at the first empty one, so with SystemUser3
  // missing, SystemUser4 and later are never read.
  settings.SystemUsers.clear();
  for (int n = 1; n <= 100; ++n) {
    std::string user = ReadRaw(kQ, ("SystemUser" + std::to_string(n)).c_str());
    if (user.empty()) break;
    settings.SystemUsers.push_back(std::move(user));
  }
  settings.DefaultMMSVersion = MmsVersionByte(settings.DefaultMMSVersionText);
  // Kilobytes are capped at 2^32 by the table, so the product is at most 2^42. For example,
  // 4194304 gives 4294967296.
  settings.MMSMessageSizeLimitBytes = settings.MMSMessageSizeLimit * 1024u;
  // DebugMaxSize is widened before multiplying so the product is computed in 64 bits. For example,
  // 4096 gives 4294967296 instead of wrapping in 32 bits.
  settings.DebugMaxSizeBytes = uint64_t{settings.DebugMaxSize} * 1048576u;
}

// Returns one entry per table row, in table order, so AccountingKeepAlive and the two
// DefaultMsgLimit keys each appear twice, once per section. The two keys read outside the table
// follow, with SystemUser<n> given as a pattern.
std::vector<RelaySettingKey> RelaySettingKeys() {
  std::vector<RelaySettingKey> keys;
  for (const common::SettingRow<RS>& row : kSettings) {
    keys.push_back({row.rule.source == kO ? "ORVIK" : "QUIB", row.rule.key});
  }
  keys.push_back({"QUIB", "LocalNumberPrefix"});
  keys.push_back({"QUIB", "SystemUser<n>"});
  return keys;
}

// Returns the single record that SetRelaySettings last stored. Before that it holds the struct's
// defaults.
const RelaySettings& Settings() { return g_settings; }

// Copies the whole record with no locking, so this must finish before any other thread calls
// Settings().
void SetRelaySettings(const RelaySettings& settings) { g_settings = settings; }

}  // namespace relay
