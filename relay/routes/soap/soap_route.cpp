// The older MM7 SOAP branch.
#include "relay/routes/soap/soap_route.h"

#include <cstdio>

#include "common/strings/dates.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/settings.h"
#include "relay/core/unique_names.h"
#include "relay/mms/send_req_fields.h"
#include "relay/routes/mm7/mm7_request.h"
#include "relay/routes/route_branches.h"
#include "relay/routes/route_content.h"
#include "relay/routes/route_http.h"
#include "relay/routes/route_outcomes.h"
#include "relay/routes/soap/form_exchange.h"

namespace relay {
namespace {

// "yyyy-mm-ddThh:mm:ssZ" of the queued file's creation.
std::string FileDate(const std::string& path) {
  // The birth time of the queued file, broken into UTC fields, so the trailing Z is true.
  common::CalendarTime t = common::UtcFromEpoch(plat::FileBirthTime(path));
  // Fields are zero-padded to fixed widths, so a four-digit year gives 20 characters, well within
  // 32 bytes; snprintf cuts anything longer.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

}  // namespace

// Steps run in this order: drop a report the route does not carry, prepare the MIME content, build
// the envelope from the route settings and the PDU, pack both as multipart/related, post, then
// judge the answer and apply it to the batch.
void SendSoapBatch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server) {
  if (DropUncarriedReport(state, message, batch)) return;
  const VaspRouteConfig& config = state.config;
  const Mm7RequestSettings settings = ReadMm7RequestSettings(config);
  RouteContent content;
  if (!PrepareFormContent(state, message, RouteContentForm::Mime, config.single_level_multipart, content)) return;

  SoapEnvelopeInput in;
  in.deliver = settings.deliver_req;
  // A new id for each batch, made from the current time, a random number and the configured host.
  in.transaction_id = MakeFormTransactionId(plat::NowEpochSeconds(), NextRandomId(), settings.host_name);
  // Only Deliver emits a Date, so the file is looked at only then.
  if (in.deliver) in.date = FileDate(message.path);
  in.vaspid = settings.vaspid;
  in.vasid = settings.vasid;
  in.reverse_charging = settings.reverse_charging;
  // Set for both forms; the Submit golden shows that Linked-ID is written only for Deliver.
  in.linked_id = message.message_id;
  in.sender = RouteSenderAddress(config, message.sender);
  // The batch range is clamped to the recipient count, so an end past the list copies only the
  // recipients that exist.
  for (size_t i = batch.first; i < batch.end && i < message.recipients.size(); ++i) {
    in.recipients.push_back(message.recipients[i]);
  }
  // Single-octet values of four PDU header fields; delivery_report == 0x80 below matches the value
  // the envelope writes as a requested Delivery-Report.
  in.message_class = MmsShortFieldValue(message.pdu, 0x8A);
  in.priority = MmsShortFieldValue(message.pdu, 0x8F);
  in.delivery_report = MmsShortFieldValue(message.pdu, 0x86);
  in.read_report = MmsShortFieldValue(message.pdu, 0x90);
  in.enable_read_receipt = settings.enable_read_receipt;
  // The subject is stored on the message as well as in the envelope, so later steps on this
  // message see the same text.
  message.subject = RouteSubjectText(config, message);
  in.subject = message.subject;
  in.content_type = content.mime.content_type;
  in.strip_white_space = config.strip_white_space;
  const std::string envelope = BuildSoapEnvelope(in);
  const std::string body = PackMultipartRelated(content, envelope, config.single_level_multipart);

  FormRequest request;
  request.soap_action = in.deliver ? "\"MultiMediaDeliver\"" : "\"MultiMediaSubmit\"";
  request.content_type = MultipartRelatedType(content.boundary, "text/xml");
  request.body = body;
  // Only the envelope is logged, not the packed content.
  request.log_text = envelope;
  std::string response;
  // When the post fails, the answer is not judged.
  if (!PostFormRequest(state, server, request, response)) return;
  const SoapForm form = in.deliver ? SoapForm::Deliver : SoapForm::Submit;
  Mm7StatusJudgement j = JudgeMm7Status(HttpStatusRest(response), HttpBody(response), form,
                                        config.retry_status_codes, config.success_status_codes);
  // The body size and whether a delivery report was requested travel with the judgement.
  ApplyMm7Status(state, message, batch, j, form, body.size(), in.delivery_report == 0x80, response);
}

}  // namespace relay
