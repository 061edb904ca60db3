// The gateway's global settings: one record, read once at start from
// [ORVIK] of ORVIK.INI and [QUIB] of QUIB.INI (through pradlo, which both
// programs use to read and write those files) and never changed while the
// program runs; a restart applies new values. Settings of one connection
// live in its own section and are read by that connection.
//
// Members carry the INI key names ("2Way..." keys as "TwoWay..."). The keys,
// kinds, defaults and limits are one table in settings.cpp; a value out of
// its range falls back to the default with a log line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/pradlo/pradlo.h"

namespace gw {

// "No limit" for the message quotas.
inline constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

struct GlobalSettings {
  // [ORVIK], in reading order.
  bool Debug = false;
  bool Debug2 = false;
  bool NoDebugProtocol = false;
  bool DebugAsyncSMPP = false;
  uint32_t DefaultMsgLimitPerDay = kNoLimit;    // 0 or empty: no limit
  uint32_t DefaultMsgLimitPerMonth = kNoLimit;  // 0 or empty: no limit
  bool SendLongMessagesAsIs = false;
  bool AltLongText = false;
  bool DebugXmlSettings = false;
  bool ExcludeSmsDetailsFromLog = false;
  uint32_t DefaultCodePage = 0;
  bool OldModemHandler = false;
  uint32_t ModemSendDelay = 0;
  std::string SMSAccountingURL;
  uint32_t UserQueueThreshold = 10;  // 0 means 10
  bool SeparateUserQueues = true;
  bool DisableInvalidStatusReportCheck = false;
  bool DisableUserLog = false;
  bool DisableInLog = false;
  bool DisableWebLog = false;
  bool DisableOutLog = false;
  bool OMAProvisioningContentDisableLiterals = false;
  uint32_t MaxRingToneFragmentCount = 6;  // 0 means 6
  bool OldModemReceiptFormat = false;
  uint32_t DebugMaxSize = 512;  // megabytes as set; 0 turns the limit off
  uint64_t DebugMaxSizeBytes = 512ull * 1048576;
  bool FlushOutLog = false;
  uint32_t MaxQDirEntries = 10000;  // 0 means 1,000,000
  uint32_t MaxConnectionsPerPort = 1000;    // 0 means 1000; each TCP server port
  uint32_t MaxConnectionsPerAddress = 200;  // 0 means 200; one client address, all ports
  uint32_t WebRequestTimeLimit = 300;       // seconds; 0 means 300
  uint32_t ReceivePortIdleTime = 300;       // seconds; 0 means 300
  bool AccountingKeepAlive = true;
  bool TwoWayKeepAlive = true;  // 2WayKeepAlive
  bool AccountingExtended = true;
  bool SmppSubmitAsyncHelperThread = true;
  bool EnableBulkQ = true;
  bool OldRoutingLogic = false;
  bool UseRouteQueues = false;
  bool UseGlobalTAPI = false;
  uint32_t IPModemMaxBytes = 1;        // 0 means 1
  uint32_t ModemMaxBytesPerSend = 16;  // 0 means 16
  bool UseTempFileAttribute = false;
  bool ConcatRef16Bit = false;
  std::string MessageIDPrefix;  // [SharedVolume] first; never holds "/", "\\" or ".."
  uint8_t BinaryDCS = 0xF5;     // not hexadecimal: 0xF5
  uint8_t LongTextDCS = 0;      // not hexadecimal: 0
  // Headers of every WAP push the web interface builds (a request's own
  // values win over the first two).
  std::string WAPPushInitiatorURI;  // at most 249 characters
  std::string WAPPushFlag;          // at most 49 characters
  bool WAPPushIncludeDate = false;

  // [QUIB], for the MMS work of the web interface.
  bool Nokia3510Compatible = true;
  bool ShortMMSNotification = false;
  bool MmsNotificationNoSubject = false;
  bool MmsNotificationNoSender = false;
  uint32_t MMSNotificationHeaderMaxSize = 0;
  bool EMailAutoSmil = true;
  bool EMailAutoSmilOldFormat = false;
  std::string EMailAutoSmilParDurText = "<par dur=\"3s\">";
  std::string EMailAutoSmilParDurImage = "<par dur=\"5s\">";
  std::string EMailAutoSmilParDurVideo = "<par dur=\"11s\">";
  std::string EMailAutoSmilHeader;  // "\r" and "\n" escapes turned into CR and LF

  // [ORVIK] keys that start-up reads for itself.
  uint16_t WebPort = 0;     // 8800 when this and the SSL web port are 0
  uint16_t WebPortSSL = 0;  // used only with server-side SSL
  bool SSLRedirect = false;
  uint16_t SMPPPort = 0;
  uint16_t SMPPPortSSL = 0;
  bool SDKLinkEnabled = false;
  bool ListenMMSNotificationIP = false;
  bool EnableReceiptProcessing = true;
  uint32_t TwoWaySMSThreadCount = 1;  // 2WaySMSThreadCount
  std::string IPAddress;              // bind address, see GetBindAddress
  std::string ConfigurationUpdateTriggerRestart;
};

// Fills settings from the INI files pradlo points at, logging every value
// that falls back to its default. Never fails: a missing file or key gives
// the defaults.
void LoadGlobalSettings(GlobalSettings& settings);

// One row of the table LoadGlobalSettings reads: the file's table ("ORVIK"
// for [ORVIK] of ORVIK.INI, "QUIB" for [QUIB] of QUIB.INI, "SHARED" for
// [SharedVolume] of SHARED.INI) and the key. A key read from SHARED.INI
// first and then from [ORVIK] gives a row for each.
struct SettingKey {
  const char* table;
  const char* key;
};
std::vector<SettingKey> GlobalSettingKeys();

// The process-wide record. main stores it once, before any thread but its
// own runs; everyone else only reads it.
const GlobalSettings& Settings();
void SetGlobalSettings(const GlobalSettings& settings);

// The relay's push proxy gateway and the handsets notified over IP.
using pradlo::GetIpNotifyUrl;
using pradlo::GetWapPpgUrl;

}  // namespace gw
