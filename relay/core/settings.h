// The relay's process-wide settings: one record, read once at start from
// [QUIB] of QUIB.INI and [ORVIK] of ORVIK.INI (through pradlo, as the gateway
// reads them) and never changed while the program runs; a restart applies new
// values. Members carry the INI key names. The keys, kinds, defaults and
// limits are one table in settings.cpp; a value out of its range falls back
// to its default with a log line under "LoadRelaySettings".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

struct RelaySettings {
  bool Debug = false;
  // Off unless the converter tools are present (CheckConverterTools).
  bool ConvertImages = false;
  bool ConvertEMailWAVAMR = false;
  bool ConvertEMailBMPJPG = false;
  bool ConvertScaleToScreen = false;
  bool Nokia3510Compatible = true;
  bool ShortMMSNotification = false;
  bool MMSNotificationNoSubject = false;
  bool MMSNotificationNoSender = false;
  bool CompactMMSURL = false;
  bool WAPPushToExternalUsers = false;
  bool SMSPushToExternalUsers = false;
  bool EnableDeliveryNotification = true;
  bool EnableReadReceipt = true;
  bool SMTPRequireAuth = false;
  uint64_t MMSMessageSizeLimit = 0;  // kilobytes as set; 0: no limit
  uint64_t MMSMessageSizeLimitBytes = 0;
  bool NoChargeMMSToEMail = false;
  bool MM4AckToSourceIP = false;
  bool ReplaceCIDinSMIL = false;
  bool RemovePlusFromEMail = false;
  bool EnableKeepAlive = true;
  bool EMailAutoSmil = true;
  bool EMailAutoSmilOldFormat = false;
  bool EMailKeepSmil = false;
  std::string EMailAutoSmilParDurText = "<par dur=\"3s\">";
  std::string EMailAutoSmilParDurImage = "<par dur=\"5s\">";
  std::string EMailAutoSmilParDurVideo = "<par dur=\"11s\">";
  std::string EMailAutoSmilHeader;  // "\r" and "\n" escapes turned into CR and LF
  bool EMailSMSTextOnly = false;
  bool DisableMMSDirectDelivery = false;
  bool ForceRoutingCallback = false;
  bool DisableTransactionID = false;
  uint32_t MMSNotificationHeaderMaxSize = 0;
  uint32_t MaxRecipsPerMMS = 1000;
  std::string MSISDNHeader;
  std::string MSISDNHeaderPrefixConvert;
  std::string MSISDNRecipientPrefixConvert;
  std::string MSISDNHeaderDefaultCountryCode;  // held without leading "+"
  std::string MSISDNHeaderLocalPrefix = "0";
  bool MSISDNHeaderAutoProvision = false;  // default: whether MSISDNHeader is set
  bool MSISDNHeaderEricssonFormat = false;
  bool MSISDNHeaderNokiaFormat = false;
  bool MSISDNHeaderConvertToLocalNumber = false;
  bool MSISDNHeaderRequiredForReceive = false;
  bool MSISDNMatchRequiredForReceive = true;
  std::string MSISDNHeaderDNCode;
  uint32_t MSISDNHeaderDNOffsetMin = 0;
  uint32_t MSISDNHeaderDNOffsetMax = 0;
  // The address lists, as NormaliseAddressList gives them.
  std::string MSISDNHeaderGateways;
  std::string AdminIPAddressList;
  std::string SMTPIPAddressList;
  std::string QUIBIPRestrict;
  std::string AutoBCC;  // a copy of every MM1 submission goes to this address
  uint32_t LocalNumberMaxLength = 0;
  std::string LocalNumberPrefix;  // read only when LocalNumberMaxLength is not 0
  uint32_t CityCodeLength = 0;
  uint32_t ShortCodeMaxLength = 5;
  uint32_t PhoneNumberMaxLength = 20;
  std::string MMSAccountingURL;
  bool MMSAccountingEnableMMSOut = true;
  bool SmsAccountingKeepAlive = true;  // [ORVIK] AccountingKeepAlive
  bool AccountingKeepAlive = true;     // [QUIB] AccountingKeepAlive
  bool RoutingKeepAlive = true;
  std::string AccountingExtraHeaders;
  std::string MMSRoutingURL;
  bool SendLongMessagesAsIs = false;  // [ORVIK]
  std::string SMSAccountingURL;       // [ORVIK]
  bool SeparateUserQueues = false;    // [ORVIK]
  bool DisableMMSUserStats = false;
  bool DisableEmailFullNameLookup = false;
  bool MM7QuotedPrintableOK = false;
  bool MM4QuotedPrintableOK = true;
  bool RouteEAIFDeliveryReport = false;
  // The User-Agent and x-wap-profile headers of MM1 routes' requests.
  std::string HeaderUserAgent;
  std::string HeaderProfile;
  bool SuppressMMSInDeliveryReport = false;
  uint32_t DebugMaxSize = 512;  // megabytes as set; 0 turns the limit off
  uint64_t DebugMaxSizeBytes = 512ull * 1048576;
  uint32_t MaxQDirEntries = 10000;  // [ORVIK]; 0 means 1,000,000
  uint8_t BinaryDCS = 0xF5;         // [ORVIK]; missing, not hexadecimal or 0: 0xF5
  std::string DefaultMMSVersionText;
  uint8_t DefaultMMSVersion = 0x90;  // "1.0" .. "1.3" as 0x90 .. 0x93, else 0x90
  bool ConcatRef16Bit = false;       // [ORVIK]
  std::string IPAddress;             // the address listeners and the client bind to
  uint32_t WebPort = 8080;           // the relay's web port; 0: dynamic
  bool AutoRouteReceipts = true;     // reports go back along their message's route
  bool EnableBulkVASPQ = true;       // VASP queue entries in batch directories
  std::string DefaultOutboundRoute;  // route of a phone number no table line matches
  // SystemUser1 .. SystemUser100 up to the first empty key: recipients left
  // unrouted (besides "system-user"). The first one signs the relay's own
  // delivery reports.
  std::vector<std::string> SystemUsers;
  // Default message limits of MMS users ([QUIB]) and SMS accounts ([ORVIK]);
  // 0: none.
  uint32_t MmsDefaultMsgLimitPerDay = 0;
  uint32_t MmsDefaultMsgLimitPerMonth = 0;
  uint32_t SmsDefaultMsgLimitPerDay = 0;
  uint32_t SmsDefaultMsgLimitPerMonth = 0;
  // The view server and the sign-up pages: once five codes for one number
  // have been wrong within this many seconds, that number's codes are
  // refused unchecked for as long (each kind of code counted apart).
  uint32_t ViewCodeLockSeconds = 900;
};

// Fills settings from the INI files pradlo points at, logging every value
// that falls back to its default. converters_present: the result of
// CheckConverterTools; without the tools the four Convert* settings stay off.
void LoadRelaySettings(RelaySettings& settings, bool converters_present);

// One row of the table LoadRelaySettings reads: the section ("QUIB" for
// [QUIB] of QUIB.INI, "ORVIK" for [ORVIK] of ORVIK.INI) and the key, in
// reading order; SystemUser<n> and LocalNumberPrefix, read beside the
// table, are rows too.
struct RelaySettingKey {
  const char* section;
  const char* key;
};
std::vector<RelaySettingKey> RelaySettingKeys();

// The process-wide record. main stores it once, before any thread but its
// own runs; everyone else only reads it.
const RelaySettings& Settings();
void SetRelaySettings(const RelaySettings& settings);

// An address list as the allow-list checks read it: the entries separated by
// "," or ";", blanks removed, empty entries dropped, joined by ",". Entries
// that are not addresses stay, so a list of nothing else admits nobody.
std::string NormaliseAddressList(std::string_view text);

// "1.0" .. "1.3" (any case) as 0x90 .. 0x93; anything else 0x90.
uint8_t MmsVersionByte(std::string_view text);

}  // namespace relay
