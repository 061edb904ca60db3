// The exchange of the form branches and the outcome of MM7 status answers.
#include "relay/routes/soap/form_exchange.h"

#include "relay/core/debug_log.h"
#include "relay/core/settings.h"
#include "relay/routes/route_branches.h"
#include "relay/routes/route_http.h"
#include "relay/routes/route_outcomes.h"

namespace relay {

// Converts the PDU with strict MIME rules and the MM7QuotedPrintableOK setting. Any failure
// applies its outcome, logs last_error and returns false.
bool PrepareFormContent(RouteWorkerState& state, const RouteMessage& message, RouteContentForm form,
                        bool single_level, RouteContent& content) {
  MimeOptions options;
  options.strict = true;
  options.mm7_quoted_printable_ok = Settings().MM7QuotedPrintableOK;
  switch (PrepareRouteContent(message.pdu, form, single_level, options, content)) {
    case RouteContentResult::Ok: return true;
    case RouteContentResult::Undecodable:
      // The message's fault, not the route's: retried as one message.
      RouteTemporaryFailure(state, "MM7 - error decoding message");
      break;
    case RouteContentResult::NoMemory:
      // An allocation failure is charged to the route, not to this message.
      RouteConnectionFailure(state, "MM7 - memory allocation error");
      break;
  }
  DebugLog(kFormTag, state.last_error.c_str());
  return false;
}

// Boundary "b1" and type "text/xml" give: multipart/related; boundary="b1"; type="text/xml";
// start="<mm7_msg>".
std::string MultipartRelatedType(std::string_view boundary, std::string_view type) {
  return "multipart/related; boundary=\"" + std::string(boundary) + "\"; type=\"" + std::string(type) +
         "\"; start=\"<mm7_msg>\"";
}

// Order of steps: connect, build the head, send, wait with HttpTimeout, then finish the
// connection. Every failure path applies its own outcome before returning false, so callers only
// act on true.
bool PostFormRequest(RouteWorkerState& state, const std::string& server, const FormRequest& request,
                     std::string& response) {
  const VaspRouteConfig& config = state.config;
  response.clear();
  // One request a connection.
  common::CloseKeepAlive(state.connection);
  // Splits the server setting into the Host value and the path; the TLS flag goes with it.
  const RouteHttpTarget target = SplitRouteServer(server, config.tls);
  std::string error;
  switch (RouteHttpConnect(state, target, "MM7 - ", kFormTag, error)) {
    case RouteConnectResult::Ok: break;
    case RouteConnectResult::TlsFailed:
      // Only forms that ask for it turn a TLS failure into a retry of the message. Otherwise it
      // counts against the route, like a refused connection.
      if (request.tls_failure_is_retry) {
        RouteTemporaryFailure(state, error);
        return false;
      }
      RouteConnectionFailure(state, error);
      return false;
    case RouteConnectResult::ConnectFailed:
      RouteConnectionFailure(state, error);
      return false;
  }
  // A connection that succeeds clears the run of earlier connect errors.
  state.connect_errors = 0;
  // target.path carries no leading slash, so one is added here.
  std::string head = "POST /" + target.path + " HTTP/1.1\r\n";
  head += BasicAuthorizationLine(config.user_name, config.password);
  head += "Host: " + target.host_port + "\r\n";
  if (!request.soap_action.empty()) head += "SOAPAction: " + request.soap_action + "\r\n";
  head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  head += "Content-Type: " + request.content_type + "\r\n";
  // Matches the one-request-per-connection rule above: the peer is asked to close as well.
  head += "Connection: close\r\n";
  head += RouteExtraHeaderLine(config);
  head += "\r\n";
  DebugLogRequest(kFormTag, head, request.log_text.empty() ? request.body : request.log_text);
  if (!RouteHttpSend(state, head, request.body)) {
    // The connection is finished on every path after a connect, here before the outcome is
    // applied.
    RouteHttpFinish(state, false);
    RouteConnectionFailure(state, "MM7 - general socket error");
    DebugLog(kFormTag, state.last_error.c_str());
    return false;
  }
  bool answered = RouteHttpWait(state, response, config.http_timeout);
  RouteHttpFinish(state, false);
  // A closed connection with no bytes counts the same as a timeout and is retried.
  if (!answered || response.empty()) {
    RouteTemporaryFailure(state, "MM7 - timeout waiting for response");
    DebugLog(kFormTag, state.last_error.c_str());
    return false;
  }
  return true;
}

// Maps the verdict from JudgeMm7Status onto the batch. Only Delivered and Rejected settle its
// recipients; the two retry verdicts leave them for a later pass.
void ApplyMm7Status(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch,
                    const Mm7StatusJudgement& j, SoapForm form, size_t size, bool delivery_report_asked,
                    std::string_view response) {
  const std::string answer(response);
  switch (j.verdict) {
    case Mm7StatusVerdict::Delivered:
      DebugLog(kFormTag, "MM7 - got http ok response");
      DebugLog(kFormTag, answer.c_str());
      // A peer id is recorded for delivery reports. A Deliver-form answer with neither an id nor a
      // status code logs neither line.
      if (!j.peer_id.empty()) {
        DebugLog(kFormTag, "MM7 - got MessageID");
        RecordRoutePeerId(j.peer_id, message, delivery_report_asked);
      } else if (j.status_ok) {
        DebugLog(kFormTag, "MM7 - got status OK (1000)");
      }
      RouteBatchSucceeded(state, message, batch, "MMSOUT", size);
      break;
    case Mm7StatusVerdict::Temporary:
      // For status 3003 the route's MaxRecips is set to one before the retry, so the next try
      // sends single-recipient batches.
      if (j.max_recips_one) SetRouteMaxRecipsOne(state.config);
      RouteTemporaryFailure(state, j.error);
      DebugLog(kFormTag, state.last_error.c_str());
      DebugLog(kFormTag, answer.c_str());
      break;
    case Mm7StatusVerdict::RetryPending:
      // A pending retry of the submitRequest form is charged to the message; with other forms it
      // is charged to the route.
      if (form == SoapForm::SubmitRequest) {
        RouteTemporaryFailure(state, j.error);
      } else {
        RouteConnectionFailure(state, j.error);
      }
      DebugLog(kFormTag, state.last_error.c_str());
      DebugLog(kFormTag, answer.c_str());
      break;
    case Mm7StatusVerdict::Rejected:
      DebugLog(kFormTag, j.error.c_str());
      DebugLog(kFormTag, answer.c_str());
      // The peer's status text goes into the "Rejected" reports of every recipient in the batch.
      RouteBatchFailed(state, message, batch, j.error, size, j.status_text);
      break;
  }
}

}  // namespace relay
