// Writing received messages and receipts for their readers: a local
// account's queue (<users>/<account>/Q/*.req, which the account's
// applications collect), the inbound directory SMS-IN/ (*.in and outcome
// copies for the workers and the operator) and rejected-message receipts
// (SMS-IN/*.REC). Every file is published by rename.
#include <cstdio>

#include "common/queue/queue_file_writer.h"
#include "common/strings/strings.h"
#include "gateway/accounts/accounting.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/process_state.h"
#include "gateway/core/settings.h"
#include "gateway/core/statistics.h"
#include "gateway/core/unique_id.h"
#include "gateway/inbound/inbound.h"
#include "gateway/inbound/inbound_files.h"
#include "gateway/inbound/inbound_routing.h"
#include "gateway/message/queue_file.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file_identity.h"
#include "platform/thread.h"

namespace gw {

namespace {

// Tag prefixed to every debug line that DeliverReceivedSMS writes.
constexpr char kTag[] = "DeliverReceivedSMS";
// Characters of the failed message's text a rejected receipt quotes.
constexpr size_t kReceiptTextCharacters = 19;

// The extension a "~SMSIN::<ext>" user asks for; "in" for plain "~SMSIN".
// Only letters and digits make an extension.
std::string InboundExtension(std::string_view user) {
  // Reached only when IsInboundDirectoryUser(user) holds, so user is at least as long as
  // kInboundUser and the substr cannot throw; "~SMSIN::csv" leaves "::csv".
  std::string_view rest = user.substr(kInboundUser.size());
  // The size test needs at least one character after "::", so a bare "~SMSIN::" falls back to
  // "in".
  if (rest.size() > 2 && rest.substr(0, 2) == "::") {
    std::string_view ext = rest.substr(2);
    bool plain = true;
    // Every character is checked: "~SMSIN::csv" gives "csv", while "~SMSIN::c.v" fails on the dot
    // and gives "in".
    for (char c : ext) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
        plain = false;
      }
    }
    if (plain) return std::string(ext);
  }
  return "in";
}

// The first n characters of a UTF-8 text.
std::string FirstCharacters(std::string_view text, size_t n) {
  // Counts only lead bytes and skips the 10xxxxxx continuation bytes after each one; with "héllo"
  // and n = 2, pos moves 0→1 for "h", then 1→3 over the two bytes of "é", and the result is the
  // 3-byte "hé". With n = 0 the result is empty.
  size_t pos = 0;
  size_t count = 0;
  while (pos < text.size() && count < n) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    ++count;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace

// Writes the message either to SMS-IN/ (user "~SMSIN" or "~SMSIN::<ext>") or to the account's
// queue as .req. It returns false, having written nothing, for an invalid account name, and also
// when the write fails. Logging and accounting happen only after the file exists.
bool DeliverReceivedSMS(const SmsMessage& message, std::string_view user,
                        std::string_view source_path) {
  bool inbound = IsInboundDirectoryUser(user);
  std::string dir;
  std::string extension;
  if (inbound) {
    dir = GetSmsInBatchDirectory();
    extension = InboundExtension(user);
  } else {
    // The account name is checked before it becomes part of a directory path.
    if (!pradlo::IsValidAccountName(user)) {
      DebugLogF(kTag, "Invalid local user name %.*s", static_cast<int>(user.size()), user.data());
      return false;
    }
    dir = GetUserQueueBatchDirectory(user);
    extension = "req";
  }

  // SMS-IN/ files take the inbound section, and account queue files take the outbound one, as
  // ProcessInboundSMS also writes them.
  common::QueueFileText text(inbound ? common::kInboundSection : common::kOutboundSection);
  text.AddIfSet("Sender", message.Sender);
  text.Add("PhoneNumber", message.PhoneNumber);
  text.AddEscaped("Data", CutToDataField(message.Data));
  text.AddIfSet("UDH", message.UDH);
  // pid and dcs are always written here, even when zero, unlike ProcessInboundSMS, which leaves
  // out zero values.
  text.AddHexByte("pid", message.PID);
  text.AddHexByte("dcs", message.DCS);
  text.Add("Binary", message.Binary ? "1" : "0");
  text.AddFlag("ReplyRequested", (message.MessageFlags & kFlagReplyRequested) != 0);
  AddRequestKeys(text, message.MessageFlags);
  AddReceiptKeys(text, message.MessageFlags, message.ReceiptMessageId);
  text.AddIfSet("ServiceType", message.ServiceType);
  text.AddIfSet("ModemName", message.ModemName);
  text.AddIfSet("ReceivedSMSC", message.ReceivedSMSC);
  text.AddIfSet("BillingInfo", message.BillingInfo);
  text.AddIfSet("SMPPOptions", message.SMPPOptions);

  std::string path;
  if (!PublishUniqueFile(dir, extension, text.text(), !inbound, path)) {
    DebugLogF(kTag, "Error writing received message from %.*s for %.*s",
              static_cast<int>(source_path.size()), source_path.data(),
              static_cast<int>(user.size()), user.data());
    return false;
  }
  // The published file name serves as the message's key in the logs and, through
  // QueueFileMessageId, in accounting.
  std::string name = common::GetFileNameFromPath(path);
  DebugLogF(kTag, "Created %s", path.c_str());

  SmsDetails details = DetailsOf(message);
  if (!inbound) {
    // The submitting user is the origin shown in SMSOut and accounting; without one, the modem
    // that received the message stands in.
    std::string who = message.SubmitUser.empty() ? message.ModemName : message.SubmitUser;
    std::string status = "OK -- LocalUser:" + std::string(user);
    LogUserSms(user, "SMSReceive", message.PhoneNumber, message.Sender, name,
               message.Binary ? "Binary" : "Text", details, "");
    LogSmsOut(name, who, message.PhoneNumber, status, details, "", "", message.Sender);
    if (Settings().AccountingExtended) {
      AccountingEvent event;
      event.message_id = QueueFileMessageId(name);
      AccountingCallbackWithStatus("SMSOut", AccountingFieldsOf(message, who), event, status);
    }
  } else if (common::EqualsNoCase(user, kInboundUser)) {
    LogSmsIn(message.Sender, message.ModemName, message.PhoneNumber, details,
             message.ReceiptMessageId, "");
  }
  return true;
}

// Builds a "stat:REJECTD" delivery-receipt text for a queued message that was refused, and writes
// it to SMS-IN/ as .REC with the sender and recipient swapped, so it travels back to the
// submitter. It then logs it as received, bills it, and wakes the receipt event.
bool WriteRejectedReceipt(plat::File& queue_file, std::string_view queue_path,
                          std::string_view connection, std::string_view submit_user,
                          std::string_view original_sender,
                          std::string_view original_recipient, uint32_t error_code,
                          std::string_view text) {
  // Linux keeps no creation time we can rely on: the file's last change
  // (its writing, or its last retry) stands for the submit date.
  plat::FileIdentity identity;
  int64_t submitted = plat::NowEpochSeconds();
  // The file identity gives the mtime in nanoseconds, which is divided down to whole seconds; if
  // the identity can't be read, "now" stands for the submit time.
  if (plat::GetFileIdentity(queue_file, identity)) submitted = identity.mtime_ns / 1000000000;
  plat::LocalTime submit = plat::ToLocalTime(submitted);
  plat::LocalTime done = plat::GetLocalTime();
  std::string message_id = QueueFileMessageId(queue_path);

  char head[256];
  // Both dates are written as YYMMDDhhmm, and the year is taken modulo 100.
  std::snprintf(head, sizeof head,
                "id:%s sub:001 dlvrd:000 submit date:%02d%02d%02d%02d%02d "
                "done date:%02d%02d%02d%02d%02d stat:REJECTD err:%03X text:",
                message_id.c_str(), submit.year % 100, submit.month, submit.day, submit.hour,
                submit.minute, done.year % 100, done.month, done.day, done.hour, done.minute,
                error_code & 0xFFFu);
  // Only the first kReceiptTextCharacters UTF-8 characters of the failed text are quoted, so a
  // multibyte character is never split.
  std::string receipt = head + FirstCharacters(text, kReceiptTextCharacters);

  common::QueueFileText file(common::kInboundSection);
  file.AddIfSet("ModemName", connection);
  // The submitting account travels with the receipt so it can be routed back to that account.
  file.AddIfSet("RouteToLocalUser", submit_user);
  file.Add("Sender", original_recipient);
  file.Add("PhoneNumber", original_sender);
  file.AddEscaped("Data", receipt);
  file.Add("Binary", "0");
  file.Add("ReceiptFailed", "Yes");
  file.Add("ReceiptMessageId", message_id);

  std::string path;
  // The extension is upper-case "REC" here, while ProcessInboundSMS uses "rec" for the receipts it
  // writes.
  if (!PublishUniqueFile(GetSmsInBatchDirectory(), "REC", file.text(), false, path)) {
    DebugLogF("WriteRejectedReceipt", "Error writing the rejected receipt of %s",
              message_id.c_str());
    return false;
  }
  // Counted into the SMS-IN queue size only once the file is published.
  AddStatistic(kStatSmsInQSize, 1);

  SmsDetails details;
  details.content = receipt;
  LogSmsIn(original_recipient, connection, original_sender, details, message_id, "");
  if (Settings().AccountingExtended) {
    AccountingFields fields;
    fields.user = submit_user;
    fields.recipient = original_sender;
    fields.sender = original_recipient;
    fields.data = receipt;
    AccountingEvent event;
    event.receipt_message_id = message_id;
    event.connection = connection;
    SMSAccountingCallback("SMSIN", fields, event);
  }
  // Sets the same event that ProcessInboundSMS sets for receipts carrying an id.
  InboundReceiptEvent().Set();
  return true;
}

}  // namespace gw
