// Delivery to SMPP server clients bound as receiver or transceiver: the
// messages and receipts queued for the account (routed to it by inbound
// processing) go to the client as deliver_sm through the SMPP engine.
//
// Files: claims, rewrites and deletes the *.REQ files of the account's
// queue USERS/<account>/Q/ and its batch directories (directories.h);
// inbound processing writes them, and every receiver session of the account
// walks them, the claim deciding which one takes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "libs/lurvin/lurvin_api.h"
#include "platform/socket.h"

namespace gw {

struct SmppAccountState;

struct SmppDeliveryWalk {
  size_t delivered = 0;
  bool retried = false;    // a client status asked to try a message again
  bool link_lost = false;  // the walk stopped because the socket is gone
};

// Walks the account's queue once: a file past RetryMaxAttempts of [ORVIK]
// is deleted (and logged), one whose retry is not due is left, a message
// (not a receipt) without recipient is deleted; every other message is
// delivered with
// SMPPServerSubmitMessage. Status 0 deletes the file (and touches the
// socket's activity, counts a delivery); 0x58, 0x14 and the engine's own
// codes (0xFFFF0000 and up) keep it with RetryCount + 1 and LastRetryTime
// now, and end the walk when the link is lost (the engine says so, or the
// socket is no longer connected); any other
// status deletes it (logged). A file deleted undelivered, refused or past
// its attempts, gets an SMSOUT failure line "<error> --
// LocalUser:<account>" under its name, after the "OK" line of its routing. Blocks for each delivery up to the engine's
// response time; returns early when the program stops. Needs the bound
// engine (Lurvin()).
SmppDeliveryWalk DeliverQueuedMessages(plat::Socket socket, FerloSession* ssl,
                                       const std::string& account, SmppAccountState* state);

// True for the client statuses after which a message stays queued.
bool IsRetryableDeliveryStatus(uint32_t status);

// The extra parameters of a queued message for the engine: its SMPPOptions,
// then "ServiceType=" and "SMSCRouteInfo=" when set, "; "-separated, at
// most 749 characters (items that do not fit whole are left out).
std::string DeliveryExtraParameters(const std::string& smpp_options,
                                    const std::string& service_type,
                                    const std::string& smsc_route);

}  // namespace gw
