// The MM7 server's answers, as pure functions returning the whole text:
// the five response forms (REL-5 SOAP, v0.09 submit and deliver, "mm7:"
// submit and deliver, PAP), their HTTP header, and the 401 and 403
// refusals. Every text taken from a request or a peer (transaction id,
// push-id, service code, message id, error text) is XML-escaped, quotes
// included, so an answer is always well-formed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace relay {

enum class MM7Form {
  Rel5,         // SubmitReq, DeliverReq, DeliveryReportReq, ReadReplyReq, errors
  V009Submit,   // MultiMediaSubmit
  V009Deliver,  // MultiMediaDeliver
  Mm7Submit,    // mm7:submitRequest
  Mm7Deliver,   // mm7:deliverRequest
  Pap,          // PAP push-message
};

// The request a REL-5 answer replies to.
enum class Rel5Request { None, Submit, Deliver, DeliveryReport, ReadReply };

// What kind of failure an error is, for its status code: REL-5 answers 4003
// "Unsupported Operation", 2005 "Message ID Not found" and 4006 "Service
// Unavailable" (a failure of the moment: send again later); PAP answers
// 2000, 2000 and 4001; the v0.09 and "mm7:" forms 4003, 4003 and 4006.
enum class MM7Error { kUnsupported, kUnknownMessage, kTryLater };

struct MM7Answer {
  MM7Form form = MM7Form::Rel5;
  Rel5Request request = Rel5Request::None;
  std::string transaction_id = "unknown";
  std::string error;        // empty: success
  MM7Error error_kind = MM7Error::kUnsupported;
  std::string message_id;   // as it goes out (escaped when the schema asks); empty: none
  std::string mm7_version = "5.5.0";
  std::string schema;       // the account's MM7Schema
  std::string service_code; // DeliverRsp only
  std::string push_id = "unknown";
};

// The body of the answer, with CR LF line ends.
std::string BuildMM7ResponseBody(const MM7Answer& answer);
// "HTTP/1.x 200 OK" (PAP: 202 Accepted), Content-Length, Content-Type
// (text/xml; PAP application/xml), "Connection: close" unless keep-alive,
// and the empty line.
std::string BuildMM7ResponseHeader(MM7Form form, size_t body_length, bool http11, bool keep_alive);

// The whole 403 answer (header and body, exactly Content-Length bytes of
// body and nothing after): "ERROR:  Connection not allowed." and reason.
std::string MM7ForbiddenAnswer(std::string_view reason, bool http11, bool keep_alive);
// The whole 503 answer (Retry-After: 60) to a caller whose credentials
// cannot be judged now: the provider accounts could not be read.
std::string MM7StoreFailureAnswer(bool http11, bool keep_alive);
// The whole 401 answer asking for Basic credentials of realm MM7.
std::string MM7AuthRequiredAnswer(bool http11, bool keep_alive);

}  // namespace relay
