// The text of the queue message files a web submission writes: the
// "[SMS]" (or "[SMS-IN]") section with the submission's keys in their fixed
// order, built with the shared queue-file writer (common/queue/queue_file_writer.h)
// so that every value stays on its own line: no request can add a key of
// its own, such as a SubmitUser= line that bills another account. The
// message text keeps its line breaks as the escapes "\r" and "\n". Pure
// functions; the files are published by submission_writer.h.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/queue/queue_file_writer.h"
#include "gateway/submit/web/segmentation.h"

namespace gw {

struct QueueFileFields {
  bool inbound = false;      // "[SMS-IN]": a simulated received message
  std::string submit_user;   // the web account, empty when anonymous
  std::string submitted_by;  // the client address
  std::string sender;
  bool reply_requested = false;
  bool receipt_requested = false;
  bool receipt_delivered = false;
  bool receipt_failed = false;
  bool receipt_intransit = false;
  std::string receipt_message_id;
  std::string local_user;    // RouteToLocalUser
  std::string validity;
  std::string service_type;
  std::string billing_info;
  std::string smpp_options;
  // The non-empty request parameters named in ExtraHttpArgList, in order.
  std::vector<std::pair<std::string, std::string>> extra_args;
};

// The lines every recipient's file shares: the section and keys without
// "PhoneNumber=", "SMSCRoute=" and the extra arguments.
common::QueueFileText QueueFileTemplate(const QueueFileFields& fields,
                                        const MessageSegment& segment);
// Adds the ExtraHttpArgList lines.
void AddExtraArgs(common::QueueFileText& text, const QueueFileFields& fields);
// Adds "PhoneNumber=" and, when route is not empty, "SMSCRoute=".
void AddRecipient(common::QueueFileText& text, std::string_view recipient,
                  std::string_view route);
// The whole file for one recipient: the template, the recipient lines, then
// the extra arguments; or, for split binary data (long_binary_order), every
// key in the full order with "PhoneNumber=" after "SubmittedBy=" and
// "SMSCRoute=" after "BillingInfo=", then the extra arguments.
std::string QueueFileText(const QueueFileFields& fields, const MessageSegment& segment,
                          std::string_view recipient, std::string_view route,
                          bool long_binary_order);

}  // namespace gw
