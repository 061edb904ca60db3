// Rules the route branches share beside the outcome routines of
// route_branches.h: report kinds a form does not carry, the sender a
// request names, the subject text of requests and of "Rejected" reports,
// the peer's message id kept for its delivery reports, a peer's own texts
// made safe for log and report lines, and the route's switch to one
// recipient a request when a peer refuses several.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "relay/routes/route_types.h"

namespace relay {

// For the forms that carry no reports: when the message is a delivery or
// read report (0x86 to 0x88), each recipient of the batch is finished
// unsent with a line "MMSOUT-DeliveryReport", "VASP:<route>", sender,
// recipient, "FAILED", file name, 16, and ProgressCount + 1. True when
// dropped.
bool DropUncarriedReport(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch);

// address with "/TYPE=PLMN" appended when it is not empty and holds neither
// "/TYPE=" nor '@'.
std::string WithPlmnType(std::string_view address);
// The address cut at its "/TYPE=" suffix (found without regard to case);
// the whole address when it has none.
std::string_view WithoutTypeSuffix(std::string_view address);
// The sender a request names: the message's, or the route's SenderAddress
// (WithPlmnType) when ForceSenderAddress is on or the message has none.
std::string RouteSenderAddress(const VaspRouteConfig& config, std::string_view message_sender);

// The subject text of a request and of its "Rejected" reports: the
// message's Subject as UTF-8 (at most 149 bytes), the "Multimedia Message"
// phrase when empty, and with ForceSenderAddress and EmbedSenderAddress
// both on the message's sender put in front (EmbedSenderAddress).
std::string RouteSubjectText(const VaspRouteConfig& config, const RouteMessage& message);

// A peer's text (status texts, ids) for log lines, LastErrorInfo, route
// error files, transaction lines and reports: control bytes blanked, at
// most max bytes.
std::string PeerText(std::string_view text, size_t max);

// A value from the message or the entry for a header line or a form field:
// cut at its first control character (DEL too), so that it can never begin
// a line of its own.
std::string_view CutAtControl(std::string_view text);

// Keeps the pair (peer's id, our MessageID) for the peer's delivery reports:
// in the SQL store when odrel is bound, else in the monthly index when the
// message asked for a delivery report. An empty id, or one over 255
// characters, is not kept.
void RecordRoutePeerId(std::string_view peer_id, const RouteMessage& message, bool delivery_report_asked);

// A peer that refuses several recipients a request (status 3003): writes
// MaxRecips=1 into the route's VASP.INI; the workers take it at their next
// reload.
void SetRouteMaxRecipsOne(const VaspRouteConfig& config);

}  // namespace relay
