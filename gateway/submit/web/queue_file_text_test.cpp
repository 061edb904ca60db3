// Queue file text of web submissions: the key order of both forms, and that
// no request value can add a line of its own.
#include "gateway/submit/web/queue_file_text.h"

#include <gtest/gtest.h>

namespace gw {
namespace {

// Sets every field, so each key appears and its position can be checked.
QueueFileFields AllFields() {
  QueueFileFields fields;
  fields.submit_user = "anna";
  fields.submitted_by = "127.0.0.1";
  fields.sender = "Shop";
  fields.reply_requested = true;
  fields.receipt_requested = true;
  fields.receipt_delivered = true;
  fields.receipt_failed = true;
  fields.receipt_intransit = true;
  fields.receipt_message_id = "R1";
  fields.local_user = "bob";
  fields.validity = "1440";
  fields.service_type = "CMT";
  fields.billing_info = "B7";
  fields.smpp_options = "SMPPOption_1400=41";
  fields.extra_args = {{"Campaign", "spring"}};
  return fields;
}

// always_pid_dcs makes a zero pid print as "pid=00".
MessageSegment BinarySegment() {
  MessageSegment segment;
  segment.data = "C8329BFD06";
  segment.udh = "0500035A0201";
  segment.pid = 0;
  segment.dcs = 0xF5;
  segment.binary = true;
  segment.always_pid_dcs = true;
  return segment;
}

TEST(QueueFileTextTest, KeysStandInTheirOrder) {
  // These lines sit between the same neighbours in both orders, so both expectations share them.
  const std::string middle =
      "Sender=Shop\r\n"
      "ReplyRequested=Yes\r\nReceiptRequested=Yes\r\nReceiptDelivered=Yes\r\n"
      "ReceiptFailed=Yes\r\nReceiptIntransit=Yes\r\n"
      "ReceiptMessageID=R1\r\nRouteToLocalUser=bob\r\n"
      "Validity=1440\r\nServiceType=CMT\r\nBillingInfo=B7\r\n";
  const std::string message =
      "SMPPOptions=SMPPOption_1400=41\r\n"
      "Data=C8329BFD06\r\nUDH=0500035A0201\r\npid=00\r\ndcs=F5\r\nBinary=1\r\n";
  // Recipient and route after the shared lines...
  EXPECT_EQ(QueueFileText(AllFields(), BinarySegment(), "447700900123", "SMPP - a:1", false),
            "[SMS]\r\nSubmitUser=anna\r\nSubmittedBy=127.0.0.1\r\n" + middle + message +
                "PhoneNumber=447700900123\r\nSMSCRoute=SMPP - a:1\r\nCampaign=spring\r\n");
  // ...or in their places for split binary data.
  EXPECT_EQ(QueueFileText(AllFields(), BinarySegment(), "447700900123", "SMPP - a:1", true),
            "[SMS]\r\nSubmitUser=anna\r\nSubmittedBy=127.0.0.1\r\n"
            "PhoneNumber=447700900123\r\n" +
                middle + "SMSCRoute=SMPP - a:1\r\n" + message + "Campaign=spring\r\n");
}

// Unset strings and false flags write no line, and an empty route writes no SMSCRoute line.
TEST(QueueFileTextTest, PlainTextLeavesOutEmptyKeysAndKeepsLineBreaksAsEscapes) {
  QueueFileFields fields;
  fields.inbound = true;
  fields.submitted_by = "10.0.0.1";
  MessageSegment segment;
  segment.data = "Hello\r\nWorld";
  EXPECT_EQ(QueueFileText(fields, segment, "447700900123", "", false),
            "[SMS-IN]\r\nSubmittedBy=10.0.0.1\r\nData=Hello\\r\\nWorld\r\n"
            "PhoneNumber=447700900123\r\n");
}

TEST(QueueFileTextTest, RequestValuesCannotAddLines) {
  QueueFileFields fields;
  fields.submitted_by = "127.0.0.1";
  // Mixes CRLF, a lone LF and a lone CR, each of which could start a line in the file.
  const std::string injected = "x\r\nSubmitUser=victim\nSMSCRoute=other\r[SMS]";
  fields.sender = injected;
  fields.validity = injected;
  fields.service_type = injected;
  fields.billing_info = injected;
  fields.local_user = injected;
  fields.smpp_options = injected;
  fields.receipt_message_id = injected;
  fields.extra_args = {{"Campaign", injected}};
  MessageSegment segment;
  segment.data = injected;
  const std::string text = QueueFileText(fields, segment, injected, injected, false);
  // None of the injected keys or section headers may appear at the start of a line.
  for (const char* line_start : {"\nSubmitUser=", "\nSMSCRoute=other", "\n[SMS]", "\r[SMS]"}) {
    EXPECT_EQ(text.find(line_start), std::string::npos) << line_start << "\n" << text;
  }
  // Every line is one key.
  size_t lines = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    ++lines;
  // Thirteen lines: the section, SubmittedBy, Sender, ReceiptMessageID, RouteToLocalUser,
  // Validity, ServiceType, BillingInfo, SMPPOptions, Data, PhoneNumber, SMSCRoute and Campaign.
  EXPECT_EQ(lines, 13u);
}

}  // namespace
}  // namespace gw
