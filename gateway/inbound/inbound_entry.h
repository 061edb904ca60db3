// The entry of received messages and receipts (ProcessInboundSMS, declared
// in inbound.h) and the reading of the options text the links pass with
// them. Writes one queue file per message: <users>/<account>/Q/*.req,
// Q/*.req (or a Q/SAR-* segment) when re-routed, or SMS-IN/*.in, *.rec,
// *.rct.
#pragma once

#include <string>
#include <string_view>

namespace gw {

// The items of a link's options text that inbound processing reads.
struct InboundOptions {
  std::string service_type;         // "ServiceType=", at most 99 characters
  std::string route_to_local_user;  // "RouteToLocalUser=", at most 99
  std::string received_smsc;        // "ReceivedSMSC=", at most 99
  bool resolve_receipt_id = false;  // "ResolveReceiptID="
  // The "SMPPOption_<name>=<value>" items whose name has a value in
  // [SMPPOptions] of ORVIK.INI, joined with "; ", at most 499 characters
  // (an item that would not fit is left out whole).
  std::string smpp_options;
};

// Each option is found anywhere in the text without regard to case; its
// value starts after the spaces that follow "=" and ends at the next ";".
InboundOptions ParseInboundOptions(std::string_view options);

}  // namespace gw
