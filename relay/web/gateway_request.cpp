// The pages' gateway requests. See the header.
#include "relay/web/gateway_request.h"

#include "common/http_client.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/debug_log.h"

namespace relay {

// Reads the gateway's address and web port from the [ORVIK] settings at every call, so a changed
// setting applies to the next request; the fetch gets 120 as its time limit, and its result is
// handed back unchanged.
bool SendGatewayRequest(std::string_view query) {
  std::string address = pradlo::SMSIniGetProfileString("ORVIK", "IPAddress");
  if (address.empty()) address = "127.0.0.1";
  std::string port = pradlo::SMSIniGetProfileString("ORVIK", "WebPort");
  // An empty port and a port of "0" both count as unset and fall back to 8800.
  if (port.empty() || port == "0") port = "8800";
  const std::string url = "http://localsystem:yoln@" + address + ":" + port + "/" + std::string(query);
  common::HttpFetch fetch;
  return common::RetrieveURL(url, "", fetch, 0, false, nullptr, 120);
}

}  // namespace relay
