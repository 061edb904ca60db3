// The two application forms of MM7 routes: the HTML form upload
// (multipart/form-data with MMSFrom, PhoneNumber, MMSSubject and the
// message's parts as "MMSFile[]" files) and the submitRequest SOAP body
// with typed addresses. Pure: texts in, texts out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "relay/routes/mm7/mm7_request.h"
#include "relay/routes/route_content.h"

namespace relay {

// The form: MMSFrom (only for a sender), PhoneNumber (the recipients cut at
// "/TYPE=", joined by ","), MMSSubject, then the converted content's body,
// which frames the file fields with the content's boundary and closes the
// form. Field values are cut at their first control character.
std::string BuildFormPost(const RouteContent& content, std::string_view sender,
                          const std::vector<std::string>& recipients, std::string_view subject);

// What the submitRequest envelope is built from besides the route's keys.
struct SubmitRequestInput {
  std::string transaction_id;
  std::string sender;  // after the sender rule; empty or "VASP:...": no SenderAddress
  std::vector<std::string> recipients;
  bool force_bcc = false;
  int message_class = -1;  // header octets, -1 absent
  int priority = -1;
  int delivery_report = -1;
  int read_report = -1;
  std::string subject;
  bool strip_white_space = false;
};

// The whole envelope; settings gives VASPID, VASID, ServiceCode,
// MessageClass, ReverseCharging, ShortCodeMaxLength, EnableReadReceipt and
// the schema (REL-5-MM7-1-0 and -1-1 select the old address rules). Every
// text is escaped.
std::string BuildSubmitRequestEnvelope(const SubmitRequestInput& in, const Mm7RequestSettings& settings);

}  // namespace relay
