// Handing received messages and receipts to inbound processing. See the
// header.
#include "gateway/links/received_messages.h"

#include <algorithm>
#include <cstdint>

#include "common/strings/strings.h"
#include "gateway/accounts/accounting.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/settings.h"
#include "gateway/links/inbound_hooks.h"
#include "gateway/message/sms_message.h"

namespace gw {

namespace {

// Longer ReceiptMsgIdOrig values are cut to this length, not refused.
constexpr size_t kMaxReceiptMsgIdOrig = 149;

// Null arguments become "" for the views below and for the printf-style debug lines.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// "A=1;ReceiptMsgIdOrig=  abc;B=2" gives "abc": the blanks are skipped and the value stops at the
// next ';'. Without a ';' the value runs to the end.
std::string ReceiptMsgIdOrig(std::string_view extra) {
  static constexpr std::string_view kKey = "ReceiptMsgIdOrig=";
  size_t at = extra.find(kKey);
  if (at == std::string_view::npos) return {};
  size_t pos = common::SkipBlanks(extra, at + kKey.size());
  size_t end = extra.find(';', pos);
  if (end == std::string_view::npos) end = extra.size();
  // end minus min(end, pos) cannot wrap below zero, and the outer min applies the 149-character
  // cut.
  std::string value(extra.substr(pos, std::min(end - std::min(end, pos), kMaxReceiptMsgIdOrig)));
  return value;
}

int HandOverReceivedMessage(const char* tag, const ReceivedMessage& m, ReceivedLogging logging) {
  std::string_view connection = OrEmpty(m.connection);
  std::string_view sender = OrEmpty(m.sender);
  std::string_view recipient = OrEmpty(m.recipient);
  std::string_view udh = OrEmpty(m.udh);
  std::string_view text = OrEmpty(m.text);
  // A plain callback passes no id, extra parameters or flags, so none reach the message, the SMSIN
  // line or accounting.
  std::string_view message_id = m.plain ? std::string_view() : OrEmpty(m.message_id);
  std::string extra = m.plain ? std::string() : OrEmpty(m.extra_parameters);
  unsigned int msg_flags = m.plain ? 0 : m.msg_flags;
  if (Settings().Debug) {
    if (m.plain) {
      DebugLogF(tag, "inbound message:  sender=%s, pid=%X, dcs=%X, udh=%s, msg=%s",
                OrEmpty(m.sender), m.pid, m.dcs, OrEmpty(m.udh), OrEmpty(m.text));
    } else {
      DebugLogF(tag,
                "inbound message:  sender=%s, recip=%s, pid=%X, dcs=%X, msgFlags=%X, udh=%s, "
                "msg=%s%s%s",
                OrEmpty(m.sender), OrEmpty(m.recipient), m.pid, m.dcs, msg_flags, OrEmpty(m.udh),
                OrEmpty(m.text), extra.empty() ? "" : ", extraParms=", extra.c_str());
    }
  }
  // This needs both kDeferResolvedReceipts and the marker anywhere in the extra parameters. Such a
  // receipt is still handed over, but gets no SMSIN line or accounting report here.
  bool resolve_later = logging == ReceivedLogging::kDeferResolvedReceipts &&
                       extra.find("ResolveReceiptID=Yes") != std::string::npos;
  std::string orig = ReceiptMsgIdOrig(extra);
  SmsMessage message = SmsMessageFromArguments(
      m.sender, m.recipient, m.pid, m.dcs, m.udh, m.text, msg_flags, m.binary,
      m.plain ? nullptr : m.message_id, m.plain ? nullptr : m.extra_parameters);
  // Logged only once it is stored: a message refused here comes again.
  if (!Inbound().process_received(connection, message)) {
    DebugLogF(tag, "Message from %s for %s not taken over, the SMSC will retry",
              OrEmpty(m.sender), OrEmpty(m.recipient));
    // 0 makes the engine refuse, so the SMSC delivers again. Because nothing was logged or
    // accounted, that delivery is not counted twice.
    return 0;
  }
  if (!resolve_later) {
    // pid and dcs are cut to 8 bits, so 0x108 is logged as 0x08.
    SmsDetails details{m.binary != 0, static_cast<uint8_t>(m.pid), static_cast<uint8_t>(m.dcs),
                       udh, text};
    LogSmsIn(sender, connection, recipient, details, message_id, orig);
    AccountingFields fields;
    fields.recipient = std::string(recipient);
    fields.sender = std::string(sender);
    fields.binary = m.binary != 0;
    fields.pid = static_cast<uint8_t>(m.pid);
    fields.dcs = static_cast<uint8_t>(m.dcs);
    fields.udh = std::string(udh);
    fields.data = std::string(text);
    AccountingEvent event;
    event.receipt_message_id = std::string(message_id);
    event.receipt_message_id_orig = orig;
    event.connection = std::string(connection);
    SMSAccountingCallback("SMSIN", fields, event);
  }
  // 1 tells the engine to acknowledge. This is returned for every message taken over, including a
  // receipt whose logging was deferred.
  return 1;
}

}  // namespace gw
