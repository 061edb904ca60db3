// What the WBXML compilers take from the gateway around them: its debug log
// and the four [ORVIK] settings of the provisioning compiler. Kept in one
// file so the compilers depend on the gateway core in one place only.
// Reads ORVIK.INI (through pradlo, shared lock) at each provisioning
// compilation; writes nothing.
#pragma once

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

// Tests catch the log lines: every WapLog call goes to sink as well (null
// removes it). Not for use while compilations run on other threads.
using WapLogSink = void (*)(const char* tag, const std::string& text);
void SetWapLogSinkForTest(WapLogSink sink);

}  // namespace gw
