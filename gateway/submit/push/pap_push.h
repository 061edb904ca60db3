// The Push Access Protocol (PAP 1.0) entry of the web interface: a POST to
// a path beginning "/PAP" or "/PPG" carries a multipart body whose first
// part is the PAP control document (push-message with push-id, address
// elements with address-value) and whose second part is the push content
// with its own headers. The content becomes a WSP push PDU (XML push
// documents compiled to WBXML, anything else as it is) that goes out
// through the one push delivery (push_delivery.h): UDP to an IPv4
// recipient, otherwise binary SMS queue files to port 2948. Answers with a
// PAP push-response (202) or badmessage-response (200) in XML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

struct WebContext;
class RequestParameters;

// Most recipients of one push request.
inline constexpr size_t kMaxPapRecipients = 10000;
// Most octets of one push PDU (a UDP datagram's limit).
inline constexpr size_t kMaxPapPdu = 64000;

// What a PAP request says, after its checks.
struct PapRequest {
  std::string push_id;                  // empty: none given
  std::vector<std::string> recipients;  // digits (an optional '+') or dotted IPv4
  std::vector<std::string> skipped;     // address values that were neither
  std::string media_type;               // content type without parameters
  std::string charset, sec, mac;        // its parameters; empty when absent
  std::string application_id;           // X-Wap-Application-ID
  std::string initiator_uri;            // X-Wap-Initiator-URI
  int push_flag = -1;                   // Push-flag, -1 when absent
  std::string content;                  // the push content's octets
};

// Parses and checks request (request line, headers and body). False with
// error set to the badmessage-response text ("Unsupported or invalid Push
// Access Protocol (PAP) request - missing content type", "... - request is
// not multipart", "Multipart MIME boundary invalid or missing", "Invalid
// MIME boundary", "Closing MIME boundary not found", "Push MIME content
// part not found", "Closing MIME boundary for push content part not
// found", "No valid push recipients", "Invalid push content").
bool ParsePapRequest(std::string_view request, PapRequest& out, std::string& error);

// The recipient an address-value names: "wappush=" removed, cut at '@' and
// at "/TYPE="; false when what is left is not digits with an optional
// leading '+' or a dotted IPv4 address.
bool PapRecipient(std::string_view address_value, std::string& recipient);

// The push PDU of a parsed request (transaction id first). False with error
// "Invalid push content" when an XML push document compiles to nothing, or
// the builder's text when the PDU cannot be made.
bool BuildPapPdu(const PapRequest& request, uint8_t transaction_id, std::vector<uint8_t>& pdu,
                 std::string& error);

// The whole replies: "HTTP/1.0 202 Accepted" with the push-response
// (push_id "unknown" when empty), and "HTTP/1.0 200 OK" with the
// badmessage-response. Texts are XML-escaped.
std::string PapAcceptedReply(std::string_view push_id);
std::string PapBadMessageReply(std::string_view error);

// Serves the request of context (authenticated already).
void ProcessPapRequest(WebContext& context, const RequestParameters& parameters);

}  // namespace gw
