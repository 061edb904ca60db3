// The compilers' links to the gateway core: debug log and settings.
#include "gateway/wap/wap_env.h"

#include <atomic>

#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "gateway/core/unique_id.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

// Atomic so a test may set or clear the sink while WapLog loads it; null means no extra sink.
std::atomic<WapLogSink> g_sink{nullptr};

// def is the text used when the key is missing. IsTrueValue then turns either the stored text or
// def into the flag.
bool ReadFlag(const char* key, const char* def) {
  return common::IsTrueValue(pradlo::SMSIniGetProfileString("ORVIK", key, def));
}

}  // namespace

void WapLog(const char* tag, const std::string& text) {
  DebugLog(tag, text.c_str());
  // The debug log is always written; the sink is loaded once into a local, so a concurrent clear
  // cannot null it mid-call.
  if (WapLogSink sink = g_sink.load()) sink(tag, text);
}

// Each flag is read afresh on every call, so an edited ini affects the next compilation.
OmaProvisioningSettings ReadOmaProvisioningSettings() {
  OmaProvisioningSettings s;
  s.UseOMAProvCont12 = ReadFlag("UseOMAProvCont12", "No");
  s.DisableOMACodePageSwitch = ReadFlag("DisableOMACodePageSwitch", "No");
  s.OTAUseWBXMLStringTable = ReadFlag("OTAUseWBXMLStringTable", "Yes");
  s.OMAProvisioningContentDisableLiterals = ReadFlag("OMAProvisioningContentDisableLiterals", "No");
  return s;
}

// Copies from the settings record, unlike the provisioning flags, which come from the ini each
// time.
WapPushSettings ReadWapPushSettings() {
  const GlobalSettings& settings = Settings();
  WapPushSettings s;
  s.WAPPushInitiatorURI = settings.WAPPushInitiatorURI;
  s.WAPPushFlag = settings.WAPPushFlag;
  s.WAPPushIncludeDate = settings.WAPPushIncludeDate;
  return s;
}

uint8_t WapNextTransactionId() { return NextTimeId(); }

void SetWapLogSinkForTest(WapLogSink sink) { g_sink.store(sink); }

}  // namespace gw
