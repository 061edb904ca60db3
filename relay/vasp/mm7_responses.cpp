// The MM7 server's answers; see mm7_responses.h.
#include "relay/vasp/mm7_responses.h"

#include "common/strings/placeholders.h"
#include "relay/vasp/mm7_namespaces.h"

namespace relay {
namespace {

// Used for every text taken from a request or a peer below, both in element text and in attribute
// values.
std::string X(std::string_view text) { return common::HtmlEscape(text); }

// Builds the v0.09 answer with the 1999 schema namespaces. submit picks MultiMediaSubmitResponse
// and MM7Submit.Res, otherwise the deliver names. The type also forms the element's default
// namespace, "urn:" plus the type.
std::string V009(const MM7Answer& a, bool submit) {
  const std::string enc = mm7ns::kSoapEncoding;
  const char* element = submit ? "MultiMediaSubmitResponse" : "MultiMediaDeliverResponse";
  const char* type = submit ? "MM7Submit.Res" : "MM7Deliver.Res";
  std::string b = "<?xml version='1.0' encoding='UTF-8'?>\r\n";
  b += std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + mm7ns::kSoapEnvelope + "\" xmlns:xsi=\"" +
       mm7ns::kXmlSchemaInstance1999 + "\" xmlns:xsd=\"" + mm7ns::kXmlSchema1999 + "\">\r\n";
  b += "<SOAP-ENV:Header>\r\n";
  b += "<MM7Header SOAP-ENV:encodingStyle=\"" + enc + "\" xmlns:ns1=\"urn:xml-MM7Header\">\r\n";
  b += "<Transaction-ID xsi:type=\"xsd:string\">" + X(a.transaction_id) + "</Transaction-ID>\r\n";
  b += "</MM7Header>\r\n</SOAP-ENV:Header>\r\n<SOAP-ENV:Body>\r\n";
  b += std::string("<") + element + " SOAP-ENV:encodingStyle=\"" + enc + "\" xmlns=\"urn:" + type + "\">\r\n";
  // The version is fixed in this form; a.mm7_version is not used.
  b += "<Version xsi:type=\"xsd:string\">5.3.0</Version>\r\n";
  b += std::string("<Message-Type xsi:type=\"xsd:string\">") + type + "</Message-Type>\r\n";
  if (!a.error.empty()) {
    // Only kTryLater gives 4006; kUnsupported and kUnknownMessage both give 4003. The escaped
    // error follows the prefix with no space between them.
    const bool later = a.error_kind == MM7Error::kTryLater;
    b += std::string("<Request-Status xsi:type=\"xsd:string\">") + (later ? "4006" : "4003") + "</Request-Status>\r\n";
    b += std::string("<Request-Status-Text xsi:type=\"xsd:string\">") +
         (later ? "Service unavailable -" : "Unsupported request -") + X(a.error) + "</Request-Status-Text>\r\n";
  } else {
    // A message id goes out only on a successful submit, and it comes ahead of the status.
    if (submit && !a.message_id.empty()) {
      b += "<Message-ID xsi:type=\"xsd:string\">" + X(a.message_id) + "</Message-ID>\r\n";
    }
    b += "<Request-Status xsi:type=\"xsd:string\">1000</Request-Status>\r\n";
    b += "<Request-Status-Text xsi:type=\"xsd:string\">OK</Request-Status-Text>\r\n";
  }
  b += std::string("</") + element + ">\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n";
  return b;
}

// Builds the "mm7:" answer. The body element carries the unversioned Release 5 namespace both as
// its default and bound to mm7, and the alternative envelope URI is declared as env.
std::string Mm7(const MM7Answer& a, bool submit) {
  const std::string ns = mm7ns::kRel5Unversioned;
  const char* element = submit ? "mm7:submitResponse" : "mm7:deliverResponse";
  std::string b = "<?xml version='1.0' encoding='UTF-8'?>\r\n";
  b += std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + mm7ns::kSoapEnvelope + "\" xmlns:xsi=\"" +
       mm7ns::kXmlSchemaInstance1999 + "\" xmlns:env=\"" + mm7ns::kSoapEnvelopeAlt + "\" xmlns:xsd=\"" +
       mm7ns::kXmlSchema1999 + "\">\r\n";
  b += "<SOAP-ENV:Header>\r\n";
  // In this form the transaction id sits directly in the SOAP header with mustUnderstand="1",
  // where the v0.09 form puts it inside MM7Header.
  b += "<mm7:Transaction-ID xmlns:mm7=\"" + ns + "\" SOAP-ENV:mustUnderstand=\"1\">" + X(a.transaction_id) +
       "</mm7:Transaction-ID>\r\n";
  b += "</SOAP-ENV:Header>\r\n<SOAP-ENV:Body>\r\n";
  b += std::string("<") + element + " xmlns=\"" + ns + "\" xmlns:mm7=\"" + ns + "\">\r\n";
  b += "<MM7-Version>" + X(a.mm7_version) + "</MM7-Version>\r\n";
  if (!a.error.empty()) {
    const bool later = a.error_kind == MM7Error::kTryLater;
    b += std::string("<Request-Status>") + (later ? "4006" : "4003") + "</Request-Status>\r\n";
    b += std::string("<Status-Text>") + (later ? "Service Unavailable - " : "Unsupported Operation - ") + X(a.error) +
         "</Status-Text>\r\n";
  } else {
    // Here the message id follows the status, the reverse of the v0.09 order.
    b += "<Request-Status>1000</Request-Status>\r\n<Status-Text>Success - OK</Status-Text>\r\n";
    if (submit && !a.message_id.empty()) b += "<Message-ID>" + X(a.message_id) + "</Message-ID>\r\n";
  }
  b += std::string("</") + element + ">\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n";
  return b;
}

// The values land in attributes here, so escaping quotes keeps each attribute closed.
std::string Pap(const MM7Answer& a) {
  std::string b = "<?xml version=\"1.0\"?>\r\n";
  b += std::string("<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\" \"") + mm7ns::kPapDtd + "\">\r\n";
  b += "<pap>\r\n<push-response push-id=\"" + X(a.push_id) + "\">\r\n";
  if (!a.error.empty()) {
    // kTryLater gives 4001; kUnsupported and kUnknownMessage both give 2000.
    const char* code = a.error_kind == MM7Error::kTryLater ? "4001" : "2000";
    b += std::string("<response-result code=\"") + code + "\" desc=\"" + X(a.error) + "\"/>\r\n";
  } else {
    // The message-id attribute is written even when a.message_id is empty.
    b += "<response-result code=\"1000\" message-id=\"" + X(a.message_id) + "\"/>\r\n";
  }
  b += "</push-response>\r\n</pap>\r\n";
  return b;
}

std::string Rel5(const MM7Answer& a) {
  // An error answers VASPErrorRsp to a deliver and RSErrorRsp to any other request. A success
  // names the answer after the request, with None falling back to RSErrorRsp.
  const char* kind = "RSErrorRsp";
  if (!a.error.empty()) {
    kind = a.request == Rel5Request::Deliver ? "VASPErrorRsp" : "RSErrorRsp";
  } else {
    switch (a.request) {
      case Rel5Request::ReadReply: kind = "ReadReplyRsp"; break;
      case Rel5Request::DeliveryReport: kind = "DeliveryReportRsp"; break;
      case Rel5Request::Deliver: kind = "DeliverRsp"; break;
      case Rel5Request::Submit: kind = "SubmitRsp"; break;
      case Rel5Request::None: kind = "RSErrorRsp"; break;
    }
  }
  // The account's schema, escaped, is the default namespace of both TransactionID and the answer
  // element; an empty schema gives xmlns="".
  const std::string schema = X(a.schema);
  std::string b = "<?xml version=\"1.0\" ?>\r\n";
  b += std::string("<env:Envelope xmlns:env=\"") + mm7ns::kSoapEnvelope + "\">\r\n";
  b += "<env:Header>\r\n";
  b += "<TransactionID xmlns=\"" + schema + "\" env:mustUnderstand=\"1\">" + X(a.transaction_id) +
       "</TransactionID>\r\n";
  b += "</env:Header>\r\n<env:Body>\r\n";
  b += std::string("<") + kind + " xmlns=\"" + schema + "\">\r\n";
  b += "<MM7Version>" + X(a.mm7_version) + "</MM7Version>\r\n";
  b += "<Status>\r\n";
  if (!a.error.empty()) {
    // Each error kind has its own code and text, and the escaped error text follows in Details.
    switch (a.error_kind) {
      case MM7Error::kUnsupported:
        b += "<StatusCode>4003</StatusCode>\r\n<StatusText>Unsupported Operation</StatusText>\r\n";
        break;
      case MM7Error::kUnknownMessage:
        b += "<StatusCode>2005</StatusCode>\r\n<StatusText>Message ID Not found</StatusText>\r\n";
        break;
      case MM7Error::kTryLater:
        b += "<StatusCode>4006</StatusCode>\r\n<StatusText>Service Unavailable</StatusText>\r\n";
        break;
    }
    b += "<Details>" + X(a.error) + "</Details>\r\n";
  } else {
    b += "<StatusCode>1000</StatusCode>\r\n<StatusText>Success</StatusText>\r\n";
  }
  b += "</Status>\r\n";
  // ServiceCode is added to a deliver answer whether it succeeded or failed.
  if (a.request == Rel5Request::Deliver && !a.service_code.empty()) {
    b += "<ServiceCode>" + X(a.service_code) + "</ServiceCode>";
  }
  // MessageID is written only on a successful submit that has an id.
  if (a.error.empty() && a.request == Rel5Request::Submit && !a.message_id.empty()) {
    b += "<MessageID>" + X(a.message_id) + "</MessageID>\r\n";
  }
  b += std::string("</") + kind + ">\r\n</env:Body>\r\n</env:Envelope>\r\n";
  return b;
}

std::string Version(bool http11) { return http11 ? "1.1" : "1.0"; }

// status_and_fields must end in CR LF and may carry extra fields such as Retry-After or
// WWW-Authenticate. Content-Length is the body's byte count, so the answer ends exactly where the
// body ends.
std::string Refusal(const char* status_and_fields, const std::string& body, bool http11, bool keep_alive) {
  std::string h = "HTTP/" + Version(http11) + " " + status_and_fields + "Content-Type: text/html\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n" + (keep_alive ? "" : "Connection: close\r\n") + "\r\n";
  return h + body;
}

}  // namespace

std::string BuildMM7ResponseBody(const MM7Answer& answer) {
  // Rel5 leaves the switch and shares the final return, so any form not returned above gets the
  // REL-5 answer.
  switch (answer.form) {
    case MM7Form::V009Submit: return V009(answer, true);
    case MM7Form::V009Deliver: return V009(answer, false);
    case MM7Form::Mm7Submit: return Mm7(answer, true);
    case MM7Form::Mm7Deliver: return Mm7(answer, false);
    case MM7Form::Pap: return Pap(answer);
    case MM7Form::Rel5: break;
  }
  return Rel5(answer);
}

std::string BuildMM7ResponseHeader(MM7Form form, size_t body_length, bool http11, bool keep_alive) {
  const bool pap = form == MM7Form::Pap;
  // body_length must be the byte length of the body built for the same form, or the peer reads too
  // much or too little.
  std::string h = "HTTP/" + Version(http11) + (pap ? " 202 Accepted\r\n" : " 200 OK\r\n");
  h += "Content-Length: " + std::to_string(body_length) + "\r\n";
  h += pap ? "Content-Type: application/xml\r\n" : "Content-Type: text/xml\r\n";
  if (!keep_alive) h += "Connection: close\r\n";
  h += "\r\n";
  return h;
}

std::string MM7ForbiddenAnswer(std::string_view reason, bool http11, bool keep_alive) {
  // The escaped reason is appended straight after "allowed." with no separator.
  const std::string body = "<HTML><HEAD><TITLE>Connection not allowed</TITLE></HEAD><BODY>ERROR:  Connection not allowed." +
                           common::HtmlEscape(reason) + "</BODY></HTML>";
  return Refusal("403 Forbidden\r\n", body, http11, keep_alive);
}

std::string MM7StoreFailureAnswer(bool http11, bool keep_alive) {
  const std::string body =
      "<HTML><HEAD><TITLE>Service Unavailable</TITLE></HEAD><BODY>Account store failure, try again later</BODY></HTML>";
  // Retry-After travels in status_and_fields after the status line, as Refusal expects.
  return Refusal("503 Service Unavailable\r\nRetry-After: 60\r\n", body, http11, keep_alive);
}

std::string MM7AuthRequiredAnswer(bool http11, bool keep_alive) {
  const std::string body = "<HTML><HEAD><TITLE>Authorisation Required</TITLE></HEAD><BODY>Authorisation Required</BODY></HTML>";
  // The reason phrase is "Auth Required", and the Basic realm is MM7.
  return Refusal("401 Auth Required\r\nWWW-Authenticate: Basic realm=MM7\r\n", body, http11, keep_alive);
}

}  // namespace relay
