// The one HTTP exchange of the older SOAP, PAP push-message, form-upload
// and submitRequest branches: a new connection per batch, a POST with the
// form's head, the answer, the connection closed; and the outcome of an
// MM7 status answer, which the older SOAP and submitRequest forms share.
// Blocks for the answer (HttpTimeout); runs in the worker's thread.
#pragma once

#include <string>
#include <string_view>

#include "relay/routes/route_content.h"
#include "relay/routes/route_types.h"
#include "relay/routes/soap/soap_envelope.h"

namespace relay {

inline constexpr char kFormTag[] = "ThreadProcessVASPQ";

struct FormRequest {
  std::string soap_action;   // the SOAPAction value ("\"MultiMediaSubmit\""); empty: no such line
  std::string content_type;  // the Content-Type value
  std::string_view body;
  std::string_view log_text;       // logged after the head (the document; the body when empty)
  bool tls_failure_is_retry = false;  // a TLS failure counts as a retry error, not a connection failure
};

// The message's content for a form (MimeOptions of the MM7 side). False
// with the outcome applied: "MM7 - error decoding message" is a retry of
// this message, "MM7 - memory allocation error" a connection failure.
// single_level passes the request's boundary to the conversion.
bool PrepareFormContent(RouteWorkerState& state, const RouteMessage& message, RouteContentForm form,
                        bool single_level, RouteContent& content);

// The Content-Type value of a multipart/related request whose root part
// (type) is "<mm7_msg>".
std::string MultipartRelatedType(std::string_view boundary, std::string_view type);

// Connects, sends and waits. True with the whole answer in response. False
// when the outcome is applied already: connection, TLS and socket failures
// ("MM7 - ..." texts) and "MM7 - timeout waiting for response".
bool PostFormRequest(RouteWorkerState& state, const std::string& server, const FormRequest& request,
                     std::string& response);

// Applies a judged MM7 status answer to the batch: delivered (the peer's id
// recorded), a retry error (MaxRecips=1 stored for 3003), a pending retry
// (a connection failure, or with the submitRequest form a retry error), or
// the batch rejected with "Rejected" reports. size is the body's length.
void ApplyMm7Status(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch,
                    const Mm7StatusJudgement& j, SoapForm form, size_t size, bool delivery_report_asked,
                    std::string_view response);

}  // namespace relay
