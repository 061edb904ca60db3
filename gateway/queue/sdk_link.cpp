// The SDK link's virtual SMSC. See the header.
#include "gateway/queue/sdk_link.h"

#include <string>

#include "gateway/queue/http_smsc.h"
#include "libs/pradlo/pradlo.h"

namespace gw {

void RunSdkLinkBranch(ConnectionThreadState& state) { RunHttpStyleBranch(state, true); }

bool SdkLinkServer(std::string_view recipient, HttpEndpoint& out) {
  if (recipient.empty()) return false;
  std::string value = pradlo::SMSIniGetProfileString("SDKLink", recipient);
  return !value.empty() && ParseHostPort(value, 80, out);
}

}  // namespace gw
