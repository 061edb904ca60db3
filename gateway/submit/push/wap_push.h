// The WAP push kinds of the web submission: the Service Indication or
// Service Loading push written here byte by byte (a request with "WAPURL"),
// and the advanced push of a client document or data built by
// CreateWAPPushBinary (a request with "WAPPUSHADV_CONTENT_TYPE"). Both go
// out through DeliverPush (push_delivery.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/submit/web/submission_params.h"
#include "gateway/submit/web/submission_writer.h"

namespace gw {

struct WebContext;
class RequestParameters;

// What an SI or SL push says.
struct SiSlPush {
  std::string url;        // href; "http://" is put in front of one without "://"
  bool sl = false;        // Service Loading instead of Service Indication
  std::string sl_action;  // execute-low, execute-high, cache (any case)
  std::string si_id;
  std::string si_action;  // signal-none .. signal-high, delete (any case)
  std::string si_expires;  // date-times: their digits are read
  std::string si_created;
  std::string text;           // SI message text, UTF-8
  std::string initiator_uri;  // empty: [ORVIK] WAPPushInitiatorURI
  std::string push_flag;      // empty: [ORVIK] WAPPushFlag
};

// The whole push PDU of an SI or SL as upper-case hex: transaction id, 06,
// headers, then the WBXML document. False with error when the URL, text or
// si-id holds a NUL or the URL is longer than 1,023 characters.
bool BuildSiSlPush(const SiSlPush& push, uint8_t transaction_id, std::string& hex,
                   std::string& error);

// Where the body of a push PDU starts (after transaction id, type, headers
// length and headers); pdu.size() when the PDU is malformed.
size_t PushBodyOffset(const std::vector<uint8_t>& pdu);

// The branches. base holds the checked submission's fields, recipients,
// route, delay, account and peer. Each replies itself on failure; on success
// context.submit_info is filled and the caller sends the final page.
void ProcessWapPush(WebContext& context, const RequestParameters& request,
                    const WebSubmission& submission, SubmissionFiles base);
void ProcessAdvancedWapPush(WebContext& context, const RequestParameters& request,
                            SubmissionFiles base);

}  // namespace gw
