// The SDK link's virtual SMSC. See the header.
#include "gateway/links/sdk/sdk_link.h"

#include <string>

#include "gateway/links/http/http_smsc.h"
#include "libs/pradlo/pradlo.h"

namespace gw {

// Sends through the HTTP-style branch, with SdkLinkServer looking up the server for each message.
void RunSdkLinkBranch(ConnectionThreadState& state) { RunHttpStyleBranch(state, SdkLinkServer); }

bool SdkLinkServer(std::string_view recipient, HttpEndpoint& out) {
  if (recipient.empty()) return false;
  // The key is the recipient exactly as given. An empty value means no server, and a value without
  // a port gets port 80.
  std::string value = pradlo::SMSIniGetProfileString("SDKLink", recipient);
  return !value.empty() && ParseHostPort(value, 80, out);
}

void InstallSdkLink() { SetLinkBranch(LinkKind::SdkLink, RunSdkLinkBranch); }

}  // namespace gw
