// The inbound-directory hand-off: a message whose route is "~MMSIN" is not
// delivered by the relay but written into the gateway's inbound MMS
// directory (MMS-IN/<8 hex>a.hdr and its part files) for the receive
// callback, with an MM4 delivery report per recipient when the sender asked
// for one. Internal to the engine.
#pragma once

#include <string>

#include "relay/delivery/phone_pass.h"

namespace relay {

// 1 once the message's header file is written (delivery reports that
// cannot be written are logged and skipped); 0 with request.write_failed
// when the header file could not be made or written. The recipients are
// not classified.
int MmsInHandOff(DeliveryCall& call);

// The MM4 delivery report of one recipient at the current local time (CR LF
// lines, the body without a line end).
std::string MmsInDeliveryReport(const DeliveryRequest& request, const std::string& recipient);

}  // namespace relay
