// Queue message file text of web submissions.
#include "gateway/submit/web/queue_file_text.h"

namespace gw {
namespace {

// The keys of one message in their order; recipient and route are written
// in their places only when given (long binary order).
common::QueueFileText BuildLines(const QueueFileFields& fields, const MessageSegment& segment,
                                 const std::string_view* recipient,
                                 const std::string_view* route) {
  // Inbound fields write the "[SMS-IN]" section header, so the file reads as a received message.
  common::QueueFileText text(fields.inbound ? common::kInboundSection
                                            : common::kOutboundSection);
  text.AddIfSet("SubmitUser", fields.submit_user);
  text.AddIfSet("SubmittedBy", fields.submitted_by);
  // The recipient appears here only in the long binary order; the short form adds it after the
  // shared lines through AddRecipient.
  if (recipient != nullptr) text.AddIfSet("PhoneNumber", *recipient);
  text.AddIfSet("Sender", fields.sender);
  text.AddFlag("ReplyRequested", fields.reply_requested);
  text.AddFlag("ReceiptRequested", fields.receipt_requested);
  text.AddFlag("ReceiptDelivered", fields.receipt_delivered);
  text.AddFlag("ReceiptFailed", fields.receipt_failed);
  text.AddFlag("ReceiptIntransit", fields.receipt_intransit);
  text.AddIfSet("ReceiptMessageID", fields.receipt_message_id);
  text.AddIfSet("RouteToLocalUser", fields.local_user);
  text.AddIfSet("Validity", fields.validity);
  text.AddIfSet("ServiceType", fields.service_type);
  text.AddIfSet("BillingInfo", fields.billing_info);
  // The route follows BillingInfo only in the long binary order.
  if (route != nullptr) text.AddIfSet("SMSCRoute", *route);
  text.AddIfSet("SMPPOptions", fields.smpp_options);
  // Data is escaped so line breaks in the message stay inside this one line.
  if (!segment.data.empty()) text.AddEscaped("Data", segment.data);
  text.AddIfSet("UDH", segment.udh);
  // Segments with always_pid_dcs set write pid and dcs even when they are zero, which is why the
  // binary test expects "pid=00".
  if (segment.always_pid_dcs || segment.pid != 0) text.AddHexByte("pid", segment.pid);
  if (segment.always_pid_dcs || segment.dcs != 0) text.AddHexByte("dcs", segment.dcs);
  // Every other key writes nothing when it is empty or false.
  if (segment.binary) text.Add("Binary", "1");
  return text;
}

}  // namespace

common::QueueFileText QueueFileTemplate(const QueueFileFields& fields,
                                        const MessageSegment& segment) {
  // Null recipient and route leave both out, giving the lines every recipient's file shares.
  return BuildLines(fields, segment, nullptr, nullptr);
}

void AddExtraArgs(common::QueueFileText& text, const QueueFileFields& fields) {
  // A name that cannot be a key (ExtraHttpArgList is the operator's) is
  // left out by the writer.
  for (const auto& [name, value] : fields.extra_args) text.AddIfSet(name, value);
}

void AddRecipient(common::QueueFileText& text, std::string_view recipient,
                  std::string_view route) {
  // AddIfSet leaves out an empty route, and the recipient the same way.
  text.AddIfSet("PhoneNumber", recipient);
  text.AddIfSet("SMSCRoute", route);
}

std::string QueueFileText(const QueueFileFields& fields, const MessageSegment& segment,
                          std::string_view recipient, std::string_view route,
                          bool long_binary_order) {
  // The long order places recipient and route inside BuildLines. The short order appends them
  // after the template, so neither form writes them twice.
  common::QueueFileText text = long_binary_order
                                   ? BuildLines(fields, segment, &recipient, &route)
                                   : QueueFileTemplate(fields, segment);
  if (!long_binary_order) AddRecipient(text, recipient, route);
  // The extra arguments come last in both forms.
  AddExtraArgs(text, fields);
  return text.text();
}

}  // namespace gw
