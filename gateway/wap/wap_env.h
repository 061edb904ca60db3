// What the WBXML compilers and the push builder take from the gateway
// around them: its debug log, the four [ORVIK] settings of the provisioning
// compiler, the three [ORVIK] push settings and the push transaction id.
// Kept in one file so this folder depends on the gateway core in one place
// only. Reads ORVIK.INI (through pradlo, shared lock) at each provisioning
// compilation; writes nothing.
#pragma once

#include <cstdint>
#include <string>

namespace gw {

// One line to the gateway's debug log under the compiler's name.
void WapLog(const char* tag, const std::string& text);

// The [ORVIK] settings of OTAOMACompile, read from ORVIK.INI at each call
// (booleans by IsTrueValue). A missing key gives the default shown.
struct OmaProvisioningSettings {
  bool UseOMAProvCont12 = false;
  bool DisableOMACodePageSwitch = false;
  bool OTAUseWBXMLStringTable = true;
  bool OMAProvisioningContentDisableLiterals = false;
};
OmaProvisioningSettings ReadOmaProvisioningSettings();

// The [ORVIK] settings of BuildWapPushHeaders, from the gateway's settings
// record (read once at start). All default to empty (so no date header).
struct WapPushSettings {
  std::string WAPPushInitiatorURI;
  std::string WAPPushFlag;
  bool WAPPushIncludeDate = false;
};
WapPushSettings ReadWapPushSettings();

// A push transaction id: the gateway's next 8-bit time id (NextTimeId).
uint8_t WapNextTransactionId();

// Tests catch the log lines: every WapLog call goes to sink as well (null
// removes it). Not for use while compilations run on other threads.
using WapLogSink = void (*)(const char* tag, const std::string& text);
void SetWapLogSinkForTest(WapLogSink sink);

}  // namespace gw
