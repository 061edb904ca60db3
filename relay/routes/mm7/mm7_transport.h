// The MM7 branch of the route workers: builds the batch's request
// (mm7_request.h), posts it to the route's Server over HTTP/1.1 (TLS for
// "https://", never in clear), on the worker's kept connection when it is
// still open, answers one Digest challenge per request (relay/net's Digest
// client, DIGEST.INI in the route's directory), and turns the answer into
// the batch's outcome (route_branches.h).
#pragma once

#include <string>
#include <string_view>

#include "relay/routes/route_types.h"

namespace relay {

// The RouteBatchFn of MM7 routes.
void SendMm7Batch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server);

// What an answer means, for the judge's callers and its fuzz harness.
enum class Mm7Verdict { Success, Temporary, Permanent, Authenticate, Unknown };
struct Mm7Judgement {
  Mm7Verdict verdict = Mm7Verdict::Unknown;
  bool close_after = false;     // the peer asked to close (or spoke HTTP/1.0)
  bool proxy_challenge = false;
  std::string challenge;        // WWW-Authenticate or Proxy-Authenticate value
  std::string error;            // LastError for the failures
  std::string peer_message_id;  // a 2xx answer's MessageID
  std::string status_text;      // at most 1023 characters
  bool max_recips_one = false;  // status 3003
};
// Judges a whole HTTP response to a report (report true) or a submission.
Mm7Judgement JudgeMm7Response(std::string_view response, bool report, bool escape_ids,
                              std::string_view retry_codes, std::string_view success_codes);

}  // namespace relay
