// The MM1 branch of the route workers: each batch of a queued message is
// rebuilt as an m-send-req, as a handset would send it, and posted to the
// peer relay's MM1 URL, through the WAP gateway of WAPGatewayIP when
// libvadrin.so is bound (mm1_gateway.h), else straight over HTTP or HTTPS
// (one request a connection); the answer (an m-send-conf, or headers naming
// the peer's id) decides whether the batch is delivered, rejected or retried.
// Without libvadrin.so the gateway settings are noted once per route.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/routes/route_types.h"

namespace relay {

// The RouteBatchFn of MM1 routes.
void SendMm1Batch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server);

struct Mm1PduInput {
  uint8_t version = 0x90;            // MMSVersion as 0x90 .. 0x93
  uint32_t transaction_id = 0;       // "%08X"
  std::string sender;                // empty: the insert-address token
  std::string subject;               // UTF-8
  bool force_bcc = false;
  bool enable_read_receipt = true;   // [QUIB] EnableReadReceipt
};
// The m-send-req of the batch: type, transaction id, version, From, one
// To/Cc/Bcc per recipient, Subject, the fields the version copies, and the
// message's Content-Type and body. report_asked: the message's
// X-Mms-Delivery-Report is Yes.
std::vector<uint8_t> BuildMm1SendReq(const RouteMessage& message, const RouteBatch& batch,
                                     const Mm1PduInput& input, bool* report_asked = nullptr);

enum class Mm1Verdict { Delivered, Rejected, Temporary };
struct Mm1Judgement {
  Mm1Verdict verdict = Mm1Verdict::Temporary;
  std::string error;    // Temporary: LastError; Rejected: the reason logged
  std::string peer_id;  // the peer's message id, when it gave one
  std::vector<std::string> notes;  // lines for the debug log
};
// Judges a whole HTTP answer to an MM1 request ("" when none came). Through
// a WAP gateway an answer without Content-Type is rejected.
Mm1Judgement JudgeMm1Response(std::string_view response, bool through_gateway = false);

}  // namespace relay
