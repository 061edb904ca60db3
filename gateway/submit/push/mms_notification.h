// The MMS notification kind of web submission (a request with "MMSURL" or
// "MMSNotificationHeaders"): an m-notification-ind for the message at the
// URL, built from the request or, with validation on, from the fetched
// message's own fields (or compiled by tamblo from the request's header
// lines, mms_notification_headers.h), wrapped in a WAP push for the MMS
// user agent and sent through DeliverPush.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/text/wap_push.h"
#include "gateway/submit/web/submission_writer.h"

namespace gw {

struct WebContext;
class RequestParameters;

// Most hex characters of the whole notification push.
inline constexpr size_t kMaxNotificationPushHex = 4095;

struct MmsNotificationInput {
  std::string url;           // Content-Location; empty: none
  std::string from;          // MMSFROM; empty: the fetched one, or none
  std::string subject;       // MMSSUBJECT; empty: the fetched one, or "(no subject)"
  std::string transaction;   // the new transaction id text (fetched one preferred)
  bool leave_out_from = false;     // ShortMMSNotification or MmsNotificationNoSender
  bool leave_out_subject = false;  // ShortMMSNotification or MmsNotificationNoSubject
  uint32_t max_size = 0;           // MMSNotificationHeaderMaxSize (0: none)
  bool convert_images = false;     // [QUIB] ConvertImages
  // With validation: the fetched message's header block and its length.
  std::optional<std::span<const uint8_t>> fetched;
  uint32_t fetched_length = 0;
  // The client's header block (NotificationHeaderBlock), or null for none.
  // A line is added to it for each field the PDU gets that it does not
  // name yet; class, size and expiry are added (to both) only when the
  // block names "m-notification-ind".
  std::string* header_block = nullptr;
};

// Builds the m-notification-ind. False with the page's heading in error
// when the fetched message lacks a sound message type (m-retrieve-conf) or
// version.
bool BuildMmsNotification(const MmsNotificationInput& input, std::vector<uint8_t>& pdu,
                          std::string& error);

using common::MmsNotificationPushHex;

void ProcessMmsNotification(WebContext& context, const RequestParameters& request,
                            SubmissionFiles base);

}  // namespace gw
