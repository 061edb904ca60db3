// The MM7 requests of an outbound route: a DeliveryReportReq for an
// m-delivery-ind, a ReadReplyReq for a read report, and a SubmitReq or
// DeliverReq carrying the queued message as a multipart/related body (the
// SOAP envelope first, the message's MIME form after it). Every text put
// into the XML is escaped. Pure apart from reading the route's request keys
// and the relay's settings.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "relay/routes/route_types.h"

namespace relay {

// Per-request keys of VASP.INI ([VASP], [AdditionalSettings]) and of [QUIB].
struct Mm7RequestSettings {
  std::string env_prefix = "env";
  std::string ns_xml_schema;
  std::string ns_xml_schema_instance;
  std::string ns_transaction_id;
  std::string mm7_version = "5.5.0";
  std::string schema;  // the body's namespace
  bool deliver_req = false;
  bool submit_req = false;
  std::string route_sender;  // [VASP] SenderAddress
  std::string vaspid, vasid, service_code, message_class, charged_party;
  bool reverse_charging = false;
  std::vector<std::pair<std::string, std::string>> additional;  // [AdditionalSettings]
  uint32_t short_code_max_length = 5;                            // [QUIB] ShortCodeMaxLength
  bool enable_read_receipt = true;                               // [QUIB] EnableReadReceipt
  std::string host_name;                                         // [QUIB] HostName
  std::string subject_default = "Multimedia Message";
  // Derived from the schema.
  bool escape_ids = false;      // REL-5-MM7-1-0 and -1-1
  bool use_time_stamp = false;  // REL-5-MM7-1-4 and REL-6-MM7-1-1
  bool applic_ids = false;      // REL-6-MM7-1-4 and later
};

Mm7RequestSettings ReadMm7RequestSettings(const VaspRouteConfig& config);
// The three schema switches of a namespace.
void DeriveSchemaSwitches(Mm7RequestSettings& settings);

enum class Mm7RequestKind { DeliveryReport, ReadReply, Submit, Deliver };

struct Mm7Request {
  Mm7RequestKind kind = Mm7RequestKind::Submit;
  std::string envelope;
  std::string body;      // what is sent: the envelope, or the multipart body
  std::string boundary;  // submissions
  bool delivery_report_asked = false;
};

enum class Mm7BuildResult { Ok, Undecodable, NoMemory };

// Builds the request for the batch (a report: its first recipient). Reads
// the message's subject and application ids into message. Undecodable:
// the message has no Content-Type or does not convert.
Mm7BuildResult BuildMm7Request(const VaspRouteConfig& config, const Mm7RequestSettings& settings,
                               RouteMessage& message, const RouteBatch& batch, Mm7Request& out);

// An address as an MM7 element: RFC2822Address, ShortCode or Number, with
// attributes (" displayOnly=\"true\"" or empty), its text escaped, and a
// line end unless line_end is false.
std::string Mm7AddressElement(std::string_view address, const Mm7RequestSettings& settings,
                              std::string_view attributes = {}, bool line_end = true);

}  // namespace relay
