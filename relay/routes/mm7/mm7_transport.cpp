// The MM7 client exchange and the judging of its answers.
#include "relay/routes/mm7/mm7_transport.h"

#include "common/runtime/http_response.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/debug_log.h"
#include "relay/mms/message_ids.h"
#include "relay/mms/mm7_xml.h"
#include "relay/net/http_digest.h"
#include "relay/routes/mm7/mm7_request.h"
#include "relay/routes/route_branches.h"
#include "relay/routes/route_http.h"
#include "relay/routes/route_outcomes.h"
#include "relay/routes/route_services.h"

namespace relay {
namespace {

// Tag for every DebugLog line of this exchange.
constexpr char kTag[] = "ThreadProcessVASPQ";
// Upper bound of LastError. The judge's tests and the fuzz checks hold every error to 499
// characters.
constexpr size_t kMaxError = 499;
// StatusText is read with a limit one higher than this constant. A 2000-character text comes back
// as exactly 1023 characters.
constexpr size_t kMaxStatusText = 1023;
// The MessageID is read with this bound plus 2. The fuzz check accepts peer ids of up to 256
// characters.
constexpr size_t kMaxPeerMessageId = 255;

// Appends text to error while the whole stays within kMaxError.
void AppendBounded(std::string& error, std::string_view text) {
  // Once error is full, nothing is added. Otherwise only the remaining room is appended: at 490
  // characters, a 20-character text adds 9, giving 499.
  if (error.size() >= kMaxError) return;
  error.append(text.substr(0, kMaxError - error.size()));
}

// Dropping the kept connection stops the next request from reusing a socket that failed or is
// about to be re-authenticated.
void Close(RouteWorkerState& state) { common::CloseKeepAlive(state.connection); }

// Opens the connection (TCP, then TLS when asked). False with the outcome
// (a connection failure) applied.
bool Connect(RouteWorkerState& state, const RouteHttpTarget& target) {
  std::string error;
  // On failure, the connection-failure outcome is applied here, so callers just return.
  if (RouteHttpConnect(state, target, "MM7 - ", kTag, error) == RouteConnectResult::Ok) return true;
  RouteConnectionFailure(state, error);
  return false;
}

}  // namespace

Mm7Judgement JudgeMm7Response(std::string_view response, bool report, bool escape_ids,
                              std::string_view retry_codes, std::string_view success_codes) {
  Mm7Judgement j;
  // close_after is set before any early return, so every verdict carries it. An HTTP/1.0 answer
  // gives true, unless it says Keep-Alive.
  j.close_after = HttpCloseAfter(response);
  std::string code = HttpStatusRest(response);
  // Authentication failures are judged before the 2xx test. Proxy-Authenticate is read only when
  // WWW-Authenticate is absent, and proxy_challenge is true only in that case.
  if (common::StartsWithNoCase(code, "401") || common::StartsWithNoCase(code, "407")) {
    j.verdict = Mm7Verdict::Authenticate;
    j.error = "MM7 - got authorization failure";
    j.challenge = common::GetHttpHeader(response, "WWW-Authenticate:", 1024);
    if (j.challenge.empty()) {
      j.challenge = common::GetHttpHeader(response, "Proxy-Authenticate:", 1024);
      j.proxy_challenge = !j.challenge.empty();
    }
    return j;
  }
  // An empty code (an unparseable answer, such as "garbage") also lands here. The error then ends
  // in "HTTP status - " with nothing after it.
  if (code.empty() || code[0] != '2') {
    j.verdict = Mm7Verdict::Temporary;
    j.error = BoundedError("MM7 - got unknown response - HTTP status - " + code);
    return j;
  }
  // For reports any 2xx status is success, and the body is never read.
  if (report) {
    j.verdict = Mm7Verdict::Success;
    return j;
  }
  size_t header = common::GetHttpHeaderLength(response);
  std::string_view body = response.substr(header);
  std::string id;
  // A non-empty MessageID decides success before StatusCode is looked at, so even a 4000 code
  // passes.
  if (GetXmlElementText("MessageID", true, body, kMaxPeerMessageId + 2, id) && !id.empty()) {
    j.peer_message_id = escape_ids ? UnescapeMessageId(id) : id;
    j.verdict = Mm7Verdict::Success;
    return j;
  }
  std::string status;
  // 3003 is checked before the success and retry lists, so no list can override it. The caller
  // sets the route to one recipient.
  GetXmlElementText("StatusCode", true, body, 100, status);
  if (common::StartsWithNoCase(status, "3003")) {
    j.verdict = Mm7Verdict::Temporary;
    j.max_recips_one = true;
    j.error = "MM7 - got status code 3003 - multiple recipients not supported";
    return j;
  }
  // 1000 always succeeds, whatever success_codes holds. Other codes succeed only if they are
  // listed.
  if (common::StartsWithNoCase(status, "1000") || common::IsNameInList(status, success_codes)) {
    j.verdict = Mm7Verdict::Success;
    return j;
  }
  // The retry list chooses both the verdict and the prefix. For example, 4006 with the text "busy"
  // gives "MM7 Retry Pending - MM7 returned StatusCode=4006;StatusText=\"busy\"".
  bool retry = common::IsNameInList(status, retry_codes);
  std::string text;
  std::string details;
  GetXmlElementText("StatusText", true, body, kMaxStatusText + 1, text);
  GetXmlElementText("Details", true, body, kMaxError + 1, details);
  j.status_text = text;
  std::string error = retry ? "MM7 Retry Pending" : "FAILED";
  AppendBounded(error, " - MM7 returned StatusCode=" + status);
  if (!text.empty()) AppendBounded(error, ";StatusText=\"" + text + "\"");
  if (!details.empty()) AppendBounded(error, ";Details=\"" + details + "\"");
  j.error = BoundedError(error);
  j.verdict = retry ? Mm7Verdict::Temporary : Mm7Verdict::Permanent;
  return j;
}

void SendMm7Batch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server) {
  // Disabled reports are dropped before anything is built or sent.
  if (DropReportIfDisabled(state, message, batch)) return;
  const VaspRouteConfig& config = state.config;
  Mm7RequestSettings settings = ReadMm7RequestSettings(config);
  Mm7Request request;
  RouteBatch sent = batch;
  switch (BuildMm7Request(config, settings, message, batch, request)) {
    case Mm7BuildResult::Ok: break;
    case Mm7BuildResult::Undecodable:
      // The message's fault, not the route's: retried as one message, so one
      // bad file never backs off the whole route.
      RouteTemporaryFailure(state, "MM7 - error decoding message");
      DebugLog(kTag, state.last_error.c_str());
      return;
    case Mm7BuildResult::NoMemory:
      RouteConnectionFailure(state, "MM7 - memory allocation error");
      DebugLog(kTag, state.last_error.c_str());
      return;
  }
  const bool report = request.kind == Mm7RequestKind::DeliveryReport || request.kind == Mm7RequestKind::ReadReply;
  // A report is built for the batch's first recipient only. Narrowing sent makes the outcome cover
  // just that recipient.
  if (report) sent.end = batch.first + 1;

  const RouteHttpTarget target = SplitRouteServer(server, config.tls);
  const std::string& path = target.path;
  const std::string digest_ini = VaspRouteDirectory(state.route) + "DIGEST.INI";
  const std::string extra = RouteExtraHeaderLine(config);

  // Limits the Digest retry to one per call. A second challenge becomes a connection failure.
  bool digest_retried = false;
  while (true) {
    // The worker's kept connection is reused if possible. A failed Connect has already applied its
    // outcome.
    if (!RouteHttpReuse(state, kTag) && !Connect(state, target)) return;

    // The head is rebuilt on each pass because the authorization line changes once a challenge has
    // been saved to DIGEST.INI.
    std::string head = "POST /" + path + " HTTP/1.1\r\n";
    if (!config.user_name.empty()) {
      head += CreateDigestAuthorization(digest_ini, config.user_name, config.password, path);
    }
    head += "Host: " + target.host_port + "\r\nSOAPAction: \"\"\r\n";
    head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    if (report) {
      head += "Content-Type: text/xml; charset=\"utf-8\"\r\n";
    } else if (config.first_hop) {
      head += "Content-Type: multipart/related; boundary=\"" + request.boundary +
              "\"; type=\"text/xml\"; start=\"mm7-submit\"\r\n";
    } else {
      head += "Content-Type: multipart/related; boundary=\"" + request.boundary +
              "\"; type=\"text/xml\"; start=\"<mm7_msg>\"\r\n";
    }
    if (!config.use_keep_alive) head += "Connection: close\r\n";
    head += extra;
    head += "\r\n";
    // The envelope is logged rather than the whole body, which would include the message's MIME
    // parts.
    DebugLogRequest(kTag, head, request.envelope);
    if (!RouteHttpSend(state, head, request.body)) {
      Close(state);
      RouteConnectionFailure(state, "MM7 - general socket error");
      DebugLog(kTag, state.last_error.c_str());
      return;
    }
    std::string response;
    if (!RouteHttpWait(state, response, config.http_timeout)) {
      Close(state);
      RouteTemporaryFailure(state, "MM7 - timeout waiting for response");
      DebugLog(kTag, state.last_error.c_str());
      return;
    }
    // An answer proves the kept connection alive: what it says is the
    // message's outcome, with its retry record, not a stale connection's.
    state.reused_connection = false;
    Mm7Judgement j = JudgeMm7Response(response, report, settings.escape_ids, config.retry_status_codes,
                                      config.success_status_codes);
    // This is stored so RouteHttpFinish drops the connection when the peer asked to close.
    state.close_after_request = j.close_after;
    bool retry_digest = false;
    switch (j.verdict) {
      case Mm7Verdict::Authenticate:
        state.last_error = j.error;
        DebugLog(kTag, j.error.c_str());
        DebugLog(kTag, response.c_str());
        // A retry needs a Digest challenge that SaveDigestChallenge accepts (returns 1). Otherwise
        // an empty challenge is saved and the route counts a connection failure.
        if (!digest_retried && common::StartsWithNoCase(j.challenge, "Digest") &&
            SaveDigestChallenge(digest_ini, j.proxy_challenge, j.challenge) == 1) {
          digest_retried = true;
          retry_digest = true;
        } else {
          SaveDigestChallenge(digest_ini, false, "");
          RouteConnectionFailure(state, j.error);
        }
        break;
      case Mm7Verdict::Success:
        state.connect_errors = 0;
        DebugLog(kTag, "MM7 - got http ok response");
        DebugLog(kTag, response.c_str());
        if (report) {
          // Reports are accounted by their message type's event name and the envelope size.
          // Submissions are accounted as MMSOUT with the full body size.
          RouteBatchSucceeded(state, message, sent, RouteEventName(message.type), request.envelope.size());
        } else {
          if (!j.peer_message_id.empty()) {
            DebugLog(kTag, "MM7 - got MessageID");
            // The peer's id is recorded together with whether a delivery report was asked for.
            RecordRoutePeerId(j.peer_message_id, message, request.delivery_report_asked);
          } else {
            DebugLog(kTag, "MM7 - got status OK (1000)");
          }
          RouteBatchSucceeded(state, message, sent, "MMSOUT", request.body.size());
        }
        break;
      case Mm7Verdict::Temporary:
        if (j.max_recips_one) SetRouteMaxRecipsOne(config);
        RouteTemporaryFailure(state, j.error);
        DebugLog(kTag, state.last_error.c_str());
        DebugLog(kTag, response.c_str());
        break;
      case Mm7Verdict::Permanent:
        state.last_error = j.error;
        DebugLog(kTag, j.error.c_str());
        RouteBatchFailed(state, message, sent, j.error, request.body.size(), j.status_text);
        break;
      case Mm7Verdict::Unknown:
        RouteTemporaryFailure(state, "MM7 - got unknown response");
        break;
    }
    // The connection is closed and the request is sent again with the saved challenge. continue
    // skips RouteHttpFinish.
    if (retry_digest) {
      Close(state);
      continue;
    }
    // The connection is kept only when keep-alive is configured and the peer did not ask to close.
    RouteHttpFinish(state, config.use_keep_alive && !state.close_after_request);
    return;
  }
}

}  // namespace relay
