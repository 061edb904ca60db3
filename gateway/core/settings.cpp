// The gateway's settings table (the engine is common/runtime/settings_table.h). Every [ORVIK] and [QUIB] key that the
// gateway reads at start is one row: section, key, kind, default, limits and
// the member it fills. ORVIK.INI and QUIB.INI are read through pradlo;
// nothing here writes them.
#include "gateway/core/settings.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/runtime/settings_table.h"
#include "common/runtime/thread_registry.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

using GS = GlobalSettings;
using common::Flag;
using common::HexByte;
using common::Number;
using common::Port;
using common::SmilParDur;
using common::Text;

// Where a row's value is read. Rows hold it as an int, and ReadRaw and GlobalSettingKeys switch on
// it.
enum Source : int {
  Orvik,              // [ORVIK] of ORVIK.INI
  Quib,               // [QUIB] of QUIB.INI
  SharedThenOrvik,    // [SharedVolume] of SHARED.INI, when empty [ORVIK]
};

// Serves as the MessageIDPrefix check: any slash, backslash or pair of dots anywhere refuses the
// value, and a refused value leaves the empty default. For example "x..y" is refused although it
// is no parent reference, because any ".." counts.
bool IsSafeIdPrefix(std::string_view text) {
  return text.find('/') == std::string_view::npos && text.find('\\') == std::string_view::npos &&
         text.find("..") == std::string_view::npos;
}

constexpr int kOrvik = Source::Orvik;
constexpr int kQuib = Source::Quib;

// In reading order.
// clang-format off
const common::SettingRow<GS> kSettings[] = {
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
  Number(kOrvik, "ReceivePortIdleTime",      "300",   &GS::ReceivePortIdleTime, 300, 86400),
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
  Text(kOrvik,   "WAPPushInitiatorURI",               &GS::WAPPushInitiatorURI, 249),
  Text(kOrvik,   "WAPPushFlag",                       &GS::WAPPushFlag, 49),
  Flag(kOrvik,   "WAPPushIncludeDate",       "No",    &GS::WAPPushIncludeDate),

  Flag(kQuib,    "Nokia3510Compatible",      "Yes",   &GS::Nokia3510Compatible),
  Flag(kQuib,    "ShortMMSNotification",     "No",    &GS::ShortMMSNotification),
  Flag(kQuib,    "MmsNotificationNoSubject", "No",    &GS::MmsNotificationNoSubject),
  Flag(kQuib,    "MmsNotificationNoSender",  "No",    &GS::MmsNotificationNoSender),
  Number(kQuib,  "MMSNotificationHeaderMaxSize", "",  &GS::MMSNotificationHeaderMaxSize),
  Flag(kQuib,    "EMailAutoSmil",            "Yes",   &GS::EMailAutoSmil),
  Flag(kQuib,    "EMailAutoSmilOldFormat",   "No",    &GS::EMailAutoSmilOldFormat),
  SmilParDur(kQuib, "EMailAutoSmilParDurText",  "3s",    &GS::EMailAutoSmilParDurText),
  SmilParDur(kQuib, "EMailAutoSmilParDurImage", "5s",    &GS::EMailAutoSmilParDurImage),
  SmilParDur(kQuib, "EMailAutoSmilParDurVideo", "11s",   &GS::EMailAutoSmilParDurVideo),
  Text(kQuib,    "EMailAutoSmilHeader",               &GS::EMailAutoSmilHeader, 499, nullptr, common::SettingKind::EscapedText),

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

// Returns only the raw text of a key for LoadSettingsTable; parsing, limits and defaults are left
// to the engine.
std::string ReadRaw(int source, const char* key) {
  switch (source) {
    case Source::Orvik:
      return pradlo::SMSIniGetProfileString("ORVIK", key);
    case Source::Quib:
      return pradlo::QuibIniGetProfileString("QUIB", key);
    case Source::SharedThenOrvik: {
      // An empty [SharedVolume] value, whether missing or set to nothing, falls back to [ORVIK].
      // So SHARED.INI can override the ORVIK value but cannot blank it.
      std::string value = pradlo::SharedVolumeIniGetProfileString("SharedVolume", key);
      return value.empty() ? pradlo::SMSIniGetProfileString("ORVIK", key) : value;
    }
  }
  // An int that matches none of the three sources gives empty text.
  return {};
}

// Holds the struct's member defaults until SetGlobalSettings stores a loaded record.
GlobalSettings g_settings;

}  // namespace

// Reads every row in table order into its member. Per settings.h, a missing file or key leaves the
// row's default, and a value out of range falls back to it with a log line tagged kTag.
void LoadGlobalSettings(GlobalSettings& settings) {
  common::LoadSettingsTable(kSettings, settings, ReadRaw, kTag);
  // DebugMaxSizeBytes has no row of its own, so it is derived after the table is read. It is
  // multiplied in 64 bits because 4096 MB gives 4096 × 1048576 = 4294967296, one past the 32-bit
  // range; 0 gives 0 and turns the limit off.
  settings.DebugMaxSizeBytes = static_cast<uint64_t>(settings.DebugMaxSize) * 1048576u;
}

// Lists every key the table reads, in table order, with one entry per row. A SharedThenOrvik row
// gives two entries, SHARED then ORVIK, which is the order ReadRaw tries them.
std::vector<SettingKey> GlobalSettingKeys() {
  std::vector<SettingKey> keys;
  for (const common::SettingRow<GS>& row : kSettings) {
    switch (row.rule.source) {
      case Source::Orvik:
        keys.push_back({"ORVIK", row.rule.key});
        break;
      case Source::Quib:
        keys.push_back({"QUIB", row.rule.key});
        break;
      case Source::SharedThenOrvik:
        // The same key name is used in both files, so both entries carry row.rule.key.
        keys.push_back({"SHARED", row.rule.key});
        keys.push_back({"ORVIK", row.rule.key});
        break;
    }
  }
  return keys;
}

// Always returns the same object, so a later SetGlobalSettings changes the values seen through an
// existing reference, not its address.
const GlobalSettings& Settings() { return g_settings; }

// Assigns without a lock; as settings.h requires, main stores the record before other threads read
// it. Thread-registry tracing is switched on or off with Debug2 each time a record is stored.
void SetGlobalSettings(const GlobalSettings& settings) {
  g_settings = settings;
  common::SetThreadRegistryTrace(settings.Debug2);
}

}  // namespace gw
