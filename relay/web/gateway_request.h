// The pages' requests to the gateway program's web port as its built-in
// local account: a test SMS, a test MMS notification, over-the-air
// settings, a recovered password. Stands in for the one gateway-request
// routine of relay/notify until that lands; the pages call only this.
#pragma once

#include <string>
#include <string_view>

namespace relay {

// GETs "http://localsystem:<password>@<[ORVIK] IPAddress>:<[ORVIK]
// WebPort>/" followed by query (which begins with "?"), 120 s at most.
// True only for a 2xx answer.
bool SendGatewayRequest(std::string_view query);

}  // namespace relay
