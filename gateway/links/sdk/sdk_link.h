// The SDK link's virtual SMSC: recipients listed as keys of the [SDKLink]
// section of ORVIK.INI are served without an operator, each by the HTTP
// server its value names ("host:port"). It runs as connection 0
// ("SDKLINK - VirtualSMSC", started when SDKLinkEnabled is set or
// [Inbound SMS Routing] is not empty) and as any "SDKLink - " connection,
// and sends like an HTTP SMSC connection (http_smsc.h) with these
// differences: the server is looked up per message, the cycle's connection
// test only tries a proxy, every 2xx answer is success, and
// @@Teleservice@@ is left empty. Route choice (route_choice.h) gives it
// exactly the [SDKLink] recipients. Reads ORVIK.INI only.
#pragma once

#include <string_view>

#include "gateway/links/connection_thread.h"
#include "gateway/links/http/http_smsc_request.h"

namespace gw {

// The branch of the virtual SMSC and of "SDKLink - " connections.
void RunSdkLinkBranch(ConnectionThreadState& state);

// The server for a recipient: the [SDKLink] value whose key is the
// recipient as it stands in the queue file. False when there is none or it
// is not "host" or "host:port".
bool SdkLinkServer(std::string_view recipient, HttpEndpoint& out);

// Registers the branch with the connection thread frame; main calls it at
// start-up, before the connection threads start.
void InstallSdkLink();

}  // namespace gw
