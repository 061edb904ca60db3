// The entry of received messages and receipts: ProcessInboundSMS.
#include "gateway/inbound/inbound_entry.h"

#include "common/queue/queue_file_writer.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "gateway/accounts/accounting.h"
#include "gateway/core/connection_tables.h"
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
#include "gateway/inbound/inbound_udh.h"
#include "gateway/message/queue_file.h"
#include "libs/pradlo/pradlo.h"

namespace gw {

namespace {

constexpr char kTag[] = "ProcessInboundSMS";
// Upper bound, in bytes, on each option value read from a link's options text.
constexpr size_t kMaxOptionValue = 99;
constexpr std::string_view kSmppOptionPrefix = "SMPPOption_";

// Copies the text and cuts it to at most max bytes, never inside a UTF-8 character.
std::string Cut(std::string_view text, size_t max) {
  std::string out(text);
  common::CutAtUtf8Boundary(out, max);
  return out;
}

// The value of "key=" (key given with its "="), or empty.
std::string OptionValue(std::string_view options, std::string_view key, bool* found = nullptr) {
  // The returned position lies just past the key, as the prefix-free names in KnownSmppOptions
  // show, so SkipSpaces drops any spaces after "=": "routetolocaluser=  bob;x=1" gives "bob".
  size_t pos = common::FindNoCase(options, key);
  // found reports that the key is present even when its value is empty.
  if (found != nullptr) *found = pos != common::kNone;
  if (pos == common::kNone) return {};
  pos = common::SkipSpaces(options, pos);
  size_t end = options.find(';', pos);
  if (end == std::string_view::npos) end = options.size();
  // A value without a ";" after it runs to the end of the text; a 150-character value comes back
  // as 99.
  return Cut(options.substr(pos, end - pos), kMaxOptionValue);
}

// Items are joined with "; ". An item that would push the total past kMaxSMPPOptions is skipped
// whole, and because the loop continues rather than stops, a shorter later item can still fit. For
// example, with 490 bytes already joined, a 20-byte item is dropped, but a 5-byte one (plus 2 for
// the separator) reaches 497 and is kept.
std::string JoinKnownSmppOptions(std::string_view options) {
  std::string joined;
  for (const SmppOptionItem& option : KnownSmppOptions(options, kMaxOptionValue)) {
    std::string item = std::string(kSmppOptionPrefix) + option.name + "=" + option.value;
    size_t needed = item.size() + (joined.empty() ? 0 : 2);
    if (joined.size() + needed > kMaxSMPPOptions) continue;
    if (!joined.empty()) joined += "; ";
    joined += item;
  }
  return joined;
}

}  // namespace

// The search resumes at each item's ";", so the items come back in text order. A prefix with no
// "=" after it ends the scan altogether.
std::vector<SmppOptionItem> KnownSmppOptions(std::string_view options, size_t max_length) {
  std::vector<SmppOptionItem> items;
  size_t pos = 0;
  while ((pos = common::FindNoCase(options, kSmppOptionPrefix, pos)) != common::kNone) {
    size_t equals = options.find('=', pos);
    if (equals == std::string_view::npos) break;
    size_t end = options.find(';', equals + 1);
    if (end == std::string_view::npos) end = options.size();
    SmppOptionItem item{Cut(options.substr(pos, equals - pos), max_length),
                        Cut(options.substr(equals + 1, end - equals - 1), max_length)};
    pos = end;
    // The name is looked up after cutting; a name with no value in [SMPPOptions] is dropped, as
    // "SMPPOption_unknown" is in the tests.
    if (item.name.empty() || pradlo::SMSIniGetProfileString("SMPPOptions", item.name).empty()) {
      continue;
    }
    items.push_back(std::move(item));
  }
  return items;
}

InboundOptions ParseInboundOptions(std::string_view options) {
  InboundOptions out;
  out.service_type = OptionValue(options, "ServiceType=");
  out.route_to_local_user = OptionValue(options, "RouteToLocalUser=");
  out.received_smsc = OptionValue(options, "ReceivedSMSC=");
  // Any value IsTrueValue accepts (such as "yes" or "Yes") sends the receipt on for its id to be
  // resolved.
  out.resolve_receipt_id = common::IsTrueValue(OptionValue(options, "ResolveReceiptID="));
  out.smpp_options = JoinKnownSmppOptions(options);
  return out;
}

// Returns true when the message has been taken over: written, rejected by accounting, or a segment
// already queued. It returns false only when the link should not acknowledge, that is, on a write
// failure or when accounting gave no answer.
bool ProcessInboundSMS(std::string_view connection, SmsMessage& message) {
  // These views point into fields other than Extra; only Extra is overwritten, at the re-route, so
  // the views stay valid.
  const std::string_view sender = message.Sender;
  const std::string_view recipient = message.PhoneNumber;
  const std::string_view udh = message.UDH;
  const std::string_view data = message.Data;
  const uint32_t pid = message.PID;
  const uint32_t dcs = message.DCS;
  const uint32_t flags = message.MessageFlags;
  const bool binary = message.Binary;
  const std::string_view receipt_message_id = message.ReceiptMessageId;
  std::string* options = &message.Extra;
  InboundOptions opt = ParseInboundOptions(*options);
  std::string section = connection.empty() ? std::string() : FormatLinkName(connection);

  // Who the message is for: the link's choice, else the connection's
  // RouteLocal, else perhaps an outbound route to pass it on by.
  std::string candidate = opt.route_to_local_user;
  std::string reroute;
  // RouteLocal is read only when the link named no account, and ReRouteReceived only when
  // RouteLocal is empty too. Without a connection, neither is read.
  if (candidate.empty() && !connection.empty()) {
    candidate = pradlo::SMSIniGetProfileString(section, "RouteLocal");
    if (candidate.empty()) reroute = pradlo::SMSIniGetProfileString(section, "ReRouteReceived");
  }
  if (!reroute.empty() && recipient.empty()) {
    // Passed on without a recipient it could never be sent: a modem's
    // message names none unless the modem's own number is set. It is kept
    // as an ordinary received message instead of being lost.
    DebugLogF(kTag, "Message from %s has no recipient to re-route to, kept as received",
              common::PrintableText(sender).c_str());
    reroute.clear();
  }
  const bool is_receipt = (flags & kFlagIsReceipt) != 0;
  std::string user;
  if (is_receipt) {
    // A receipt belongs to the account that sent the message it reports on,
    // never to whoever owns its number. One whose id must still be looked up
    // waits for the receipt worker, which finds that account; otherwise only
    // an account the link itself names (the modem knows its sender) takes it.
    if (!opt.resolve_receipt_id) FindReceiptRoute(opt.route_to_local_user, user);
  } else if (!candidate.empty()) {
    // A candidate that is itself a receiving account (or "~SMSIN") is taken at once; any other
    // value, such as "table", routes by [Inbound SMS Routing].
    FindInboundSMSRoute(recipient, opt.service_type, candidate, user);
  }
  // "~SMSIN" is the inbound directory itself, not an account's queue.
  if (IsInboundDirectoryUser(user)) user.clear();

  // A re-route applies only when no account was chosen.
  bool rerouted = !reroute.empty() && user.empty();
  // "any" names no particular route: pre-authorisation gets an empty route, and the file carries
  // no SMSCRoute.
  bool any_route = common::EqualsNoCase(reroute, "any");
  if (rerouted) {
    AccountingFields fields = AccountingFieldsOf(message, connection);
    std::string route;
    bool answered = true;
    // A non-zero result refuses the send. answered tells a refusal apart from no reply at all; a
    // refusal returns true, so the message is dropped as handled.
    if (SMSAccountingPreAuth("SMSSend", fields, 1, any_route ? std::string_view() : reroute,
                             &route, nullptr, nullptr, nullptr, &answered) != 0) {
      if (!answered) {
        // No decision: the message may be neither dropped nor passed on
        // unchecked. Not taken over, it stays with the SMSC, which delivers
        // it again and so has it asked for once more.
        DebugLogF(kTag, "Accounting PreAuth got no answer, message from %s for %s not taken",
                  common::PrintableText(sender).c_str(), common::PrintableText(recipient).c_str());
        return false;
      }
      DebugLog(kTag, "Message rejected by Accounting PreAuth");
      return true;
    }
    // A route given back by accounting replaces the configured one, including "any".
    if (!route.empty()) {
      reroute = route;
      any_route = false;
    }
  }

  // MMS notifications are never handed to an account: the notification
  // worker must fetch the message first.
  InboundUdh udh_info = ParseInboundUdh(udh);
  // The MMS port is diverted only when this section's ReceiveMMS is true (default "No"). Clearing
  // user sends the message to SMS-IN/ as .in.
  if (!user.empty() && udh_info.ports && udh_info.destination_port == kWapPushMmsPort &&
      common::IsTrueValue(pradlo::SMSIniGetProfileString(section, "ReceiveMMS", "No"))) {
    user.clear();
  }

  bool local = !user.empty();
  bool receipt_with_id = is_receipt && !receipt_message_id.empty();

  // Account queue files and re-routed files take the outbound section; SMS-IN/ files take the
  // inbound one.
  common::QueueFileText text(local || rerouted ? common::kOutboundSection
                                               : common::kInboundSection);
  // A re-routed file leaves out ModemName, and with "any" it has neither ModemName nor SMSCRoute,
  // as the tests expect.
  if (!rerouted) {
    text.AddIfSet("ModemName", connection);
  } else if (!any_route) {
    text.Add("SMSCRoute", reroute);
  }
  text.Add("Sender", sender);
  text.AddIfSet("PhoneNumber", recipient);
  text.AddIfSet("UDH", udh);
  // Written only when non-zero, as unpadded hex: pid 0x41 becomes "pid=41", and 0x05 becomes
  // "pid=5".
  if (pid != 0) text.Add("pid", HexNoPad(pid));
  if (dcs != 0) text.Add("dcs", HexNoPad(dcs));
  text.AddEscaped("Data", CutToDataField(data));
  if (binary) text.Add("Binary", "1");
  AddRequestKeys(text, flags);
  AddReceiptKeys(text, flags, receipt_message_id);
  text.AddIfSet("ServiceType", opt.service_type);
  text.AddIfSet("SMPPOptions", opt.smpp_options);
  if (local) text.Add("RouteToLocalUser", user);
  text.AddIfSet("ReceivedSMSC", opt.received_smsc);

  std::string path;
  bool written = false;
  std::string extension;
  if (local) {
    written = PublishUniqueFile(GetUserQueueBatchDirectory(user), "req", text.text(), true, path);
  } else if (rerouted) {
    std::string dir = GetQueueDirectory();
    // Segments get a name built from the sender, reference, count and sequence, so a segment
    // delivered twice lands on the same name; Exists then drops the duplicate and still reports it
    // as taken.
    if (udh_info.concatenated && udh_info.count != 0) {
      std::string name = SarFileName("", sender, udh_info.reference, udh_info.count,
                                     udh_info.sequence, "req");
      plat::FileError result = common::PublishQueueFile(dir, name, text.text());
      if (result == plat::FileError::Exists) {
        DebugLogF("ReRouteReceived", "Segment %s is queued already, duplicate dropped",
                  name.c_str());
        return true;
      }
      written = result == plat::FileError::Ok;
      path = dir + name;
    } else {
      written = PublishUniqueFile(dir, "req", text.text(), true, path);
    }
    if (written) DebugLogF("ReRouteReceived", "%s", path.c_str());
  } else {
    // ResolveReceiptID gives .rct whether or not the message is a receipt; otherwise a receipt
    // with an id gives .rec, and everything else gives .in.
    extension = opt.resolve_receipt_id ? "rct" : receipt_with_id ? "rec" : "in";
    written = PublishUniqueFile(GetSmsInBatchDirectory(), extension, text.text(), false, path);
  }
  // Returning false keeps the link from acknowledging, so the SMSC keeps the message.
  if (!written) {
    DebugLogF(kTag, "Error writing received message from %.*s, not accepted",
              static_cast<int>(sender.size()), sender.data());
    return false;
  }
  std::string name = common::GetFileNameFromPath(path);

  SmsDetails details;
  details.binary = binary;
  details.pid = static_cast<uint8_t>(pid);
  details.dcs = static_cast<uint8_t>(dcs);
  details.udh = udh;
  details.content = data;
  AccountingFields fields = AccountingFieldsOf(message, connection);

  if (rerouted) {
    *options = "SMSCMsgId=" + QueueFileMessageId(name);
    AccountingEvent event;
    event.message_id = QueueFileMessageId(name);
    event.route = any_route ? std::string() : reroute;
    SMSAccountingCallback("SMSSend", fields, event);
    AddStatistic(kStatSmsQSize, 1);
  } else if (!local) {
    // Local deliveries add no queue count here. Re-routes count into the outbound queue above,
    // .rct files into the receipt queue, and .in/.rec files into the SMS-IN queue.
    AddStatistic(extension == "rct" ? kStatSmsRcptQSize : kStatSmsInQSize, 1);
  }
  // Not reached by the early returns, so a refused, unanswered or duplicate message is not counted
  // as received.
  AddStatistic(kStatSmsReceived, 1);

  if (local) {
    std::string status = "OK -- LocalUser:" + user;
    LogUserSms(user, "SMSReceive", recipient, sender, name, binary ? "Binary" : "Text", details,
               "");
    LogSmsOut(name, connection, recipient, status, details, "", "", sender);
    if (Settings().AccountingExtended) {
      AccountingEvent event;
      event.message_id = QueueFileMessageId(name);
      AccountingCallbackWithStatus("SMSOut", fields, event, status);
    }
  }

  // Receipts carrying an id wake the receipt event; every other written message, whether local or
  // re-routed, sets the SMS event.
  if (receipt_with_id) {
    InboundReceiptEvent().Set();
  } else {
    InboundSmsEvent().Set();
  }
  return true;
}

}  // namespace gw
