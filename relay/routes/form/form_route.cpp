// The form-upload and submitRequest branches.
#include "relay/routes/form/form_route.h"

#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/unique_names.h"
#include "relay/mms/send_req_fields.h"
#include "relay/routes/form/form_post.h"
#include "relay/routes/route_branches.h"
#include "relay/routes/route_content.h"
#include "relay/routes/route_http.h"
#include "relay/routes/route_outcomes.h"
#include "relay/routes/soap/form_exchange.h"

namespace relay {
namespace {

// Copies the recipients from batch.first up to, but not including, batch.end, clamped to the
// message's list: first 2, end 5 with three recipients gives only index 2, and a first past the
// end gives an empty list.
std::vector<std::string> BatchRecipients(const RouteMessage& message, const RouteBatch& batch) {
  std::vector<std::string> out;
  for (size_t i = batch.first; i < batch.end && i < message.recipients.size(); ++i) {
    out.push_back(message.recipients[i]);
  }
  return out;
}

}  // namespace

// Drops a report the route does not carry, prepares the content as form data, posts the form and
// judges only the HTTP status. The subject is stored back in the message before the form is built.
void SendFormPostBatch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server) {
  if (DropUncarriedReport(state, message, batch)) return;
  const VaspRouteConfig& config = state.config;
  RouteContent content;
  if (!PrepareFormContent(state, message, RouteContentForm::FormData, true, content)) return;
  message.subject = RouteSubjectText(config, message);
  const std::string form = BuildFormPost(content, RouteSenderAddress(config, message.sender),
                                         BatchRecipients(message, batch), message.subject);

  FormRequest request;
  // The quoted boundary must be the same one that frames the file fields inside content.mime.body,
  // or the peer cannot split the parts.
  request.content_type = "multipart/form-data; boundary=\"" + content.boundary + "\"";
  request.body = form;
  // A form peer that cannot speak TLS is retried like any other answer.
  request.tls_failure_is_retry = true;
  std::string response;
  // PostFormRequest records its own failure, so a false return needs nothing more here.
  if (!PostFormRequest(state, server, request, response)) return;
  const std::string status = HttpStatusRest(response);
  // Any status not starting with '2', including an empty one, is a temporary failure; this branch
  // never fails a batch for good.
  if (status.empty() || status[0] != '2') {
    RouteTemporaryFailure(state, "MM7 - PHP Post - got unknown response - HTTP Status: " + status);
    DebugLog(kFormTag, state.last_error.c_str());
    DebugLog(kFormTag, response.c_str());
    return;
  }
  DebugLog(kFormTag, "MM7 - PHP Post - OK");
  // The counted size is the form body alone, without the HTTP head.
  RouteBatchSucceeded(state, message, batch, "MMSOUT", form.size());
}

// Builds the submitRequest envelope from the route's settings and the PDU's header octets, packs
// it with the content as multipart/related, posts it and lets the MM7 status rules decide the
// batch.
void SendSubmitRequestBatch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch,
                            std::string server) {
  if (DropUncarriedReport(state, message, batch)) return;
  const VaspRouteConfig& config = state.config;
  const Mm7RequestSettings settings = ReadMm7RequestSettings(config);
  RouteContent content;
  if (!PrepareFormContent(state, message, RouteContentForm::Mime, config.single_level_multipart, content)) return;

  SubmitRequestInput in;
  // The transaction ID is built from the current time, a fresh random id and the configured host
  // name, so each batch gets its own.
  in.transaction_id = MakeFormTransactionId(plat::NowEpochSeconds(), NextRandomId(), settings.host_name);
  in.sender = RouteSenderAddress(config, message.sender);
  in.recipients = BatchRecipients(message, batch);
  in.force_bcc = config.force_bcc;
  // Each value is the PDU's one-octet field, which the envelope builder reads as -1 when absent.
  in.message_class = MmsShortFieldValue(message.pdu, 0x8A);
  in.priority = MmsShortFieldValue(message.pdu, 0x8F);
  in.delivery_report = MmsShortFieldValue(message.pdu, 0x86);
  in.read_report = MmsShortFieldValue(message.pdu, 0x90);
  message.subject = RouteSubjectText(config, message);
  in.subject = message.subject;
  in.strip_white_space = config.strip_white_space;
  const std::string envelope = BuildSubmitRequestEnvelope(in, settings);
  const std::string body = PackMultipartRelated(content, envelope, config.single_level_multipart);

  FormRequest request;
  // SOAPAction is sent as an empty quoted string.
  request.soap_action = "\"\"";
  request.content_type = MultipartRelatedType(content.boundary, "text/xml");
  request.body = body;
  // Only the envelope is given as log text, not the packed content.
  request.log_text = envelope;
  std::string response;
  if (!PostFormRequest(state, server, request, response)) return;
  Mm7StatusJudgement j = JudgeMm7Status(HttpStatusRest(response), HttpBody(response), SoapForm::SubmitRequest,
                                        config.retry_status_codes, config.success_status_codes);
  // The delivery report counts as asked only for octet 0x80, the same test the envelope uses for
  // its DeliveryReport element.
  ApplyMm7Status(state, message, batch, j, SoapForm::SubmitRequest, body.size(), in.delivery_report == 0x80,
                 response);
}

}  // namespace relay
