// The entry of received messages and receipts (ProcessInboundSMS, declared
// in inbound.h) and the reading of the options text the links pass with
// them. Writes one queue file per message: <users>/<account>/Q/*.req,
// Q/*.req (or a Q/SAR-* segment) when re-routed, or SMS-IN/*.in, *.rec,
// *.rct.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// One "SMPPOption_<name>=<value>" item of an options text.
struct SmppOptionItem {
  std::string name;   // without the "SMPPOption_" prefix
  std::string value;
};

// The "SMPPOption_<name>=<value>" items of an options text (the prefix found
// without regard to case, the value ending at the next ";") whose name has a
// value in [SMPPOptions] of ORVIK.INI, in their order. Names and values
// longer than max_length are cut to it (never inside a UTF-8 character)
// before the name is looked up.
std::vector<SmppOptionItem> KnownSmppOptions(std::string_view options,
                                             size_t max_length = std::string_view::npos);

}  // namespace gw
