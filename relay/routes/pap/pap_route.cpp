// The PAP push-message branch.
#include "relay/routes/pap/pap_route.h"

#include "common/strings/strings.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/getters.h"
#include "relay/core/unique_names.h"
#include "relay/mms/send_req_fields.h"
#include "relay/routes/pap/pap_document.h"
#include "relay/routes/route_branches.h"
#include "relay/routes/route_content.h"
#include "relay/routes/route_http.h"
#include "relay/routes/route_outcomes.h"
#include "relay/routes/soap/form_exchange.h"

namespace relay {
namespace {

// Returns the rest of the header line, starting from the index that SkipBlanks gives from just
// past the prefix.
std::string HeaderAddress(const std::string& line, std::string_view kind) {
  return line.substr(common::SkipBlanks(line, kind.size()));
}

}  // namespace

// A batch builds the PAP document with its own push-id, then the m-send-req part head, packs both
// as multipart/related, posts them, and settles the outcome from the HTTP status and the answer's
// message-id.
void SendPapBatch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server) {
  // A report that the route does not carry ends the batch here, before any content is prepared.
  if (DropUncarriedReport(state, message, batch)) return;
  const VaspRouteConfig& config = state.config;
  // The m-send-req part always has a head of its own, so the content
  // keeps its own boundary: the request's would nest inside itself.
  RouteContent content;
  if (!PrepareFormContent(state, message, RouteContentForm::Mime, false, content)) return;
  const std::string host = GetHostName();

  std::vector<std::string> recipients;
  // The bound on recipients.size() keeps a batch whose end runs past the list from reading beyond
  // it.
  for (size_t i = batch.first; i < batch.end && i < message.recipients.size(); ++i) {
    recipients.push_back(message.recipients[i]);
  }
  // The push-id and the part's transaction id come from separate calls, each with its own
  // NextRandomId value, so the two ids differ.
  const std::string document =
      BuildPapDocument(MakeFormTransactionId(plat::NowEpochSeconds(), NextRandomId(), host), recipients,
                       config.strip_white_space);

  PapPartInput part;
  part.message_id = message.message_id;
  part.sender = RouteSenderAddress(config, message.sender);
  // The message's own To and Cc lines are used only when Cc is supported, ForceBCC is off and
  // header recipients were kept; otherwise To lists just this batch and Cc stays empty.
  if (config.support_cc && !config.force_bcc && !message.header_recipients.empty()) {
    // Two passes put every To line before every Cc line, whatever their order in the header; the
    // prefix match ignores case.
    for (const std::string& line : message.header_recipients) {
      if (common::StartsWithNoCase(line, "TO:")) part.to.push_back(HeaderAddress(line, "TO:"));
    }
    for (const std::string& line : message.header_recipients) {
      if (common::StartsWithNoCase(line, "CC:")) part.cc.push_back(HeaderAddress(line, "CC:"));
    }
  } else {
    part.to = recipients;
  }
  // The subject is written back into the message, so any later reject report, which reads
  // message.subject, carries the same text.
  message.subject = RouteSubjectText(config, message);
  part.subject = message.subject;
  part.transaction_id = MakeFormTransactionId(plat::NowEpochSeconds(), NextRandomId(), host);
  // The report flag is set only when that PDU field reads 0x80; any other value leaves the
  // X-Mms-Delivery-Report line out.
  part.delivery_report = MmsShortFieldValue(message.pdu, 0x86) == 0x80;
  RelatedRoot root;
  root.content_type = "application/xml";
  const std::string body = PackMultipartRelated(content, document, false, root, BuildPapPartHeaders(part));

  FormRequest request;
  // The content type is built from the content's own boundary and the same application/xml root
  // type as the packed root part.
  request.content_type = MultipartRelatedType(content.boundary, "application/xml");
  request.body = body;
  std::string response;
  if (!PostFormRequest(state, server, request, response)) return;
  const std::string status = HttpStatusRest(response);
  // Any status that does not start with '2', an empty one included, is a temporary failure, and
  // the status and the whole response are written to the debug log.
  if (status.empty() || status[0] != '2') {
    RouteTemporaryFailure(state, "MM7 - got unknown response - HTTP Status: " + status);
    DebugLog(kFormTag, state.last_error.c_str());
    DebugLog(kFormTag, response.c_str());
    return;
  }
  DebugLog(kFormTag, "MM7 - got http ok response");
  DebugLog(kFormTag, response.c_str());
  // A 2xx answer with no message-id rejects the whole batch for good, with the body size on its
  // transaction lines.
  const std::string peer_id = ReadPapMessageId(HttpBody(response));
  if (peer_id.empty()) {
    RouteBatchFailed(state, message, batch, "FAILED", body.size(), "Failed");
    return;
  }
  DebugLog(kFormTag, "MM7 - got MessageID");
  // The peer id and the report flag are recorded before the batch is marked delivered.
  RecordRoutePeerId(peer_id, message, part.delivery_report);
  RouteBatchSucceeded(state, message, batch, "MMSOUT", body.size());
}

}  // namespace relay
