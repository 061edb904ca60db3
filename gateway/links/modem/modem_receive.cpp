// Store polling, unsolicited results and received PDUs; see modem_receive.h.
#include "gateway/links/modem/modem_receive.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "common/strings/strings.h"

namespace gw::modem {

namespace {

// Log tag shared by the store polling and the PDU decoding below.
constexpr const char* kPollTag = "ModemReceiveMessages";
// Two log lines that a modem can repeat on every poll are written at most
// this often in the life of the process.
constexpr int kRepeatedLogLimit = 20;
// One counter for the whole process, shared by every session; it only ever grows, and being atomic
// lets sessions on different threads take from it.
std::atomic<int> g_repeated_logs{0};

// Returns true for the first kRepeatedLogLimit calls, the counts 0 to 19, and false after that.
// The counter keeps rising on every call and is never reset.
bool TakeRepeatedLog() { return g_repeated_logs.fetch_add(1) < kRepeatedLogLimit; }

// Drops every double quote anywhere in the field, not just at its ends, then strips leading blanks
// (SkipBlanks gives the offset of the first non-blank) and trailing ones. For example, `
// "+4477009001" ` becomes `+4477009001`.
std::string Unquote(std::string_view field) {
  std::string out;
  for (char c : field)
    if (c != '"') out += c;
  const size_t start = common::SkipBlanks(out);
  out.erase(0, start);
  common::TrimRight(out);
  return out;
}

// The acknowledgement tells the network that the message is delivered, so
// it follows the hand-over and is given only for a message taken over. One
// not taken over (it could not be stored, or the accounting application
// could not decide on it) is left unacknowledged: the modem reports the
// failure to the network once its wait runs out, and the network delivers
// the message again later. Late as it may come after a slow hand-over, an
// acknowledgement at worst has the message delivered twice, never lost.
void Acknowledge(ModemSession& session, bool taken, bool* ack_owed) {
  // Nothing goes out when there is no receive context or phase 2+ acknowledgement is off, whether
  // or not the message was taken.
  if (session.receive == nullptr || !session.receive->acknowledge) return;
  if (!taken) {
    Log("FilterCMTandCDS", "Message not taken over, not acknowledged: the network delivers it again");
    return;
  }
  // With ack_owed given, the caller sends the acknowledgement itself. The flag is only ever set
  // here, never cleared, so the caller must reset it.
  if (ack_owed != nullptr) {
    *ack_owed = true;
    return;
  }
  // Sent straight away; whether the send succeeded is not checked.
  SendModemCommand(session, "AT+CNMA\r");
  Log("FilterCMTandCDS", "OUT: AT+CNMA");
}

// Logged (and reported to accounting) once taken over only: a message
// refused here comes again, from the network or the store.
bool HandOn(ReceiveContext& ctx, const SmsMessage& message) {
  // A missing sink counts as a refusal. LogSmsIn runs only after ProcessInbound accepted, so a
  // refused message is neither logged nor reported to accounting.
  if (ctx.sink == nullptr || !ctx.sink->ProcessInbound(message)) return false;
  ctx.sink->LogSmsIn(message);
  return true;
}

}  // namespace

// Each pass handles the first result in buffer and erases it, then searches again. It returns true
// once none is left, or false at the first incomplete one, which stays in buffer untouched. Text
// before a result, such as a leading "OK\r\n", is never removed.
bool FilterCMTandCDS(ModemSession& session, std::string& buffer, bool* ack_owed) {
  for (;;) {
    const size_t pos = FindCmtOrCds(buffer);
    if (pos == std::string::npos) return true;
    Log("FilterCMTandCDS", "Processing +CMT: Message");
    Log("FilterCMTandCDS", buffer.c_str());
    // All offsets from here on are relative to the start of the tag, not to the start of buffer.
    const std::string_view text = std::string_view(buffer).substr(pos);
    const size_t end = IsCmtComplete(text);
    if (end == std::string_view::npos) {
      Log("FilterCMTandCDS", "Incomplete +CMT: or +CDS: Message");
      return false;
    }
    size_t after_header;
    // header is the +CMT:/+CDS: line itself; line is the one line after it, holding the PDU in PDU
    // mode or the body in text mode.
    const std::string_view header = LineAt(text, 0, after_header);
    size_t after_line;
    const std::string_view line = LineAt(text, after_header, after_line);
    // The comma count picks the form. Fewer than 3 commas is PDU mode ("+CMT: ,30" has 1, "+CDS:
    // 33" has 0); 3 or more is a text-mode header such as `+CMT: "+44…",,"date",145`.
    const size_t commas = static_cast<size_t>(std::count(header.begin(), header.end(), ','));
    const bool cmt = text.rfind("+CMT:", 0) == 0;
    // Only a PDU-mode +CMT is length-checked. For +CDS or text mode both counts stay 0, so the
    // test below cannot fire.
    const CmtPduDigits digits = cmt && commas < 3 ? CountCmtPduDigits(header, line) : CmtPduDigits{};
    // Test example: "+CMT: ,40" asks for 96 digits while the PDU line has 76, so this branch runs.
    // The result is logged, not handed on and not acknowledged, but it is still erased below so
    // that what follows can be read.
    if (digits.present < digits.needed) {
      LogF("FilterCMTandCDS", "+CMT: length asks for %zu hexadecimal digits, its PDU has %zu; not processed",
           digits.needed, digits.present);
    } else if (commas < 3) {
      // A PDU line that does not start with a hex digit is dropped without hand-over or
      // acknowledgement.
      if (!line.empty() && common::IsHexDigit(line[0])) {
        // DecodeReceivedPDU also returns true for PDUs it only logs (empty, other type, truncated,
        // temporary report), so those are acknowledged as well.
        Acknowledge(session, DecodeReceivedPDU(session, line), ack_owed);
      } else {
        Log("FilterCMTandCDS", "No PDU after +CMT: or +CDS:");
      }
    } else if (cmt) {
      // Text-mode +CMT: the sender is header field 0, unquoted and cut to kMaxAddressLength. The
      // body is only the single next line, cut to 499 characters.
      bool taken = false;
      if (session.receive != nullptr) {
        SmsMessage message;
        message.Sender = Unquote(Field(header, 0)).substr(0, kMaxAddressLength);
        message.PhoneNumber = session.receive->phone_number;
        message.Data = std::string(line.substr(0, 499));
        taken = HandOn(*session.receive, message);
        if (taken) session.receive->last_received = time(nullptr);
      }
      Acknowledge(session, taken, ack_owed);
    } else {
      // A text-mode +CDS is not decoded at all; it is acknowledged as taken and dropped.
      Acknowledge(session, true, ack_owed);
    }
    // Removes from the tag through its last line end; the length is clamped to what remains of
    // buffer.
    buffer.erase(pos, std::min(end, buffer.size() - pos));
  }
}

bool DecodeReceivedPDU(ModemSession& session, std::string_view pdu_hex) {
  // Only the leading run of hex digits is kept, so a trailing CR or blank is not passed to the
  // decoder; no digits gives an empty PDU.
  size_t hex_end = 0;
  while (hex_end < pdu_hex.size() && common::IsHexDigit(pdu_hex[hex_end])) ++hex_end;
  pdu_hex = pdu_hex.substr(0, hex_end);
  Log(kPollTag, std::string(pdu_hex).c_str());
  // Without a context the result is false, so a stored copy is kept and a +CMT is not
  // acknowledged.
  if (session.receive == nullptr) return false;
  ReceiveContext& ctx = *session.receive;
  const DecodedPdu d = DecodeReceivedPdu(pdu_hex, ctx.decode);
  // An empty PDU counts as handled, so its stored copy gets deleted.
  if (d.kind == DecodedPdu::Kind::kEmpty) return true;
  LogF(kPollTag, "SMSC address len = %u", d.smsc_length);
  if (d.smsc_dropped) Log(kPollTag, "SMSC address missing/invalid in SMS-STATUS-REPORT PDU");
  LogF(kPollTag, "SMSC Address = %s", d.smsc.c_str());
  if (d.alpha_bug_applied)
    Log(kPollTag,
        "Compensating for AlphaSenderAddressBug (address length bug on messages with Alpha Sender "
        "noticed first on Sierra Wireless AirCard 750)");
  // Becomes Extra of a delivered message and part of a receipt's Extra; empty when the PDU gave no
  // SMSC address.
  std::string smsc_key = d.smsc.empty() ? std::string() : "ReceivedSMSC=" + d.smsc;

  // Message types other than SMS-DELIVER and SMS-STATUS-REPORT are only logged; returning true
  // lets the stored copy be deleted.
  if (d.kind == DecodedPdu::Kind::kOtherType) {
    LogF(kPollTag, "SMS Message type = %02X", d.message_type);
    return true;
  }
  // The truncated PDU goes to LogSmsIn as raw hex, binary with DCS 4, without ProcessInbound.
  // Returning true deletes it from the store, so it does not come back on every poll.
  if (d.kind == DecodedPdu::Kind::kTruncated) {
    // Logged as it came; it never reaches the inbound queue.
    SmsMessage raw;
    raw.PhoneNumber = ctx.phone_number;
    raw.Data = std::string(pdu_hex);
    raw.Binary = true;
    raw.DCS = 4;
    if (ctx.sink != nullptr) ctx.sink->LogSmsIn(raw);
    Log(kPollTag, "PDU ends before its user data; not processed");
    return true;
  }
  if (d.kind == DecodedPdu::Kind::kDeliver) {
    Log(kPollTag, "SMS Message Type = SMS-DELIVER");
    if (d.has_udh) Log(kPollTag, "User Data Header is present");
    LogF(kPollTag, "Sender address len = %u", d.address_length);
    LogF(kPollTag, "Sender Address = %s", d.sender.c_str());
    LogF(kPollTag, "PID = %02X", d.pid);
    LogF(kPollTag, "DCS = %02X", d.dcs);
    LogF(kPollTag, "Anticipated user data length = %u", d.user_data_length);
    SmsMessage message;
    message.Sender = d.sender;
    message.PhoneNumber = ctx.phone_number;
    message.PID = d.pid;
    message.DCS = d.dcs;
    message.Extra = smsc_key;
    // There are three data forms: with a user data header both UDH and data stay hex and binary;
    // decoded text is stored as text; anything else stays hex and binary.
    if (d.has_udh) {
      message.UDH = d.udh_hex;
      message.Data = d.data_hex;
      message.Binary = true;
      LogF(kPollTag, "Binary message = %s %s", d.udh_hex.c_str(), d.data_hex.c_str());
    } else if (d.is_text) {
      message.Data = d.text;
      LogF(kPollTag, "Message = %s", d.text.c_str());
    } else {
      message.Data = d.data_hex;
      message.Binary = true;
      LogF(kPollTag, "Binary Message = %s", d.data_hex.c_str());
    }
    // false leaves the message on the modem, or unacknowledged for a +CMT, so it comes again.
    const bool stored = HandOn(ctx, message);
    if (stored) ctx.last_received = time(nullptr);
    return stored;
  }

  // SMS-STATUS-REPORT.
  Log(kPollTag, "SMS Message Type = SMS-STATUS-REPORT");
  LogF(kPollTag, "Recipient address len = %u", d.address_length);
  LogF(kPollTag, "Receipient Address = %s", d.recipient.c_str());
  SentMessage sent;
  // When there is no sink or the lookup fails, sent stays all empty and the fallbacks below apply.
  if (ctx.sink != nullptr) ctx.sink->FindSentMessage(d.submitted.key, d.reference, d.recipient, sent);
  SmsMessage receipt;
  // The receipt comes from the original sender when it is known, else from the report's recipient.
  // It goes to the original recipient, else to the connection's own number.
  receipt.Sender = sent.sender.empty() ? d.recipient : sent.sender;
  receipt.PhoneNumber = sent.recipient.empty() ? ctx.phone_number : sent.recipient;
  receipt.ReceiptMessageId = sent.message_id;
  receipt.Data = ctx.old_receipt_format ? ReportText(d) : ReceiptText(d, sent.message_id);
  // 12 marks delivered and 36 anything else, matching the values ReceiveSink documents.
  receipt.MessageFlags = IsDeliveredStatus(d.status) ? 12 : 36;
  std::string keys;
  if (!sent.local_user.empty()) keys = "RouteToLocalUser=" + sent.local_user;
  // Joined with "; ", for example "RouteToLocalUser=u; ReceivedSMSC=+…"; either part may be
  // missing.
  if (!smsc_key.empty()) keys += (keys.empty() ? "" : "; ") + smsc_key;
  receipt.Extra = keys;
  LogF(kPollTag, "Message = %s", receipt.Data.c_str());
  // The receipt is built and logged first; returning true then deletes the stored report and
  // acknowledges a +CDS without handing anything on.
  if (IsTemporaryStatus(d.status)) {
    Log(kPollTag, "Delivery report indicates temporary delivery error.  Delivery report suppressed.");
    return true;
  }
  return HandOn(ctx, receipt);
}

namespace {

// One entry of a +CMGL listing; index is what AT+CMGD later deletes.
struct ListedMessage {
  unsigned index = 0;
  std::string sender;  // text mode
  std::string body;    // PDU text or message text
};

// The "+CMGL:" entries of a listing.
std::vector<ListedMessage> ParseListing(std::string_view reply, bool text_mode) {
  std::vector<ListedMessage> out;
  size_t pos = reply.find("+CMGL:");
  while (pos != std::string_view::npos) {
    ListedMessage m;
    size_t after_header;
    const std::string_view header = LineAt(reply, pos, after_header);
    // The index is header field 0; a negative value becomes 0.
    m.index = static_cast<unsigned>(std::max<int32_t>(0, common::DecimalValue(Field(header, 0))));
    // The next tag is searched from just past this one ("+CMGL:" is 6 characters), so the loop
    // advances even when this entry is dropped.
    size_t next_entry = reply.find("+CMGL:", pos + 6);
    // An entry whose header line has not ended is left out.
    if (after_header != std::string_view::npos) {
      if (text_mode) {
        // In text mode, field 2 (after the index and the status) is the sender, cut to 512
        // characters.
        m.sender = Unquote(Field(header, 2)).substr(0, 512);
        size_t end = reply.size();
        // The body runs to whichever comes first after the header: the next entry or a final
        // OK/ERROR. A multi-line text therefore stays whole, as in "first line\r\nsecond".
        for (const char* stop : {"\r+CMGL:", "\n+CMGL:", "\rOK", "\nOK", "\rERROR", "\nERROR"}) {
          const size_t at = reply.find(stop, after_header);
          if (at != std::string_view::npos) end = std::min(end, at);
        }
        // The body is capped at 1023 characters before trimming.
        std::string body(reply.substr(after_header, std::min<size_t>(end - after_header, 1023)));
        while (!body.empty() && static_cast<unsigned char>(body.back()) <= ' ') body.pop_back();
        m.body = body;
      } else {
        size_t ignored;
        // In PDU mode the body is just the one line after the header.
        m.body = std::string(LineAt(reply, after_header, ignored));
      }
      out.push_back(std::move(m));
    }
    pos = next_entry;
  }
  return out;
}

// Returns false only when the send fails. The reply is read whatever the modem says, so callers
// check IsOkResponse themselves; timeout_s is in seconds.
bool PollCommand(ModemSession& session, const PollSettings& settings, const std::string& command,
                 std::string& reply, unsigned timeout_s) {
  if (settings.debug) LogF(kPollTag, "OUT: %s", command.c_str());
  if (!SendModemCommand(session, command)) return false;
  ReadModemResponse(session, reply, timeout_s);
  if (settings.debug) LogF(kPollTag, "IN: %s", reply.c_str());
  return true;
}

// Skips duplicates and silently ignores names once 10 are listed, so the order of first additions
// decides what is polled.
void AddStore(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end() && list.size() < 10) list.push_back(name);
}

}  // namespace

bool ModemReceiveMessages(ModemSession& session, unsigned poll_number, const PollSettings& settings,
                          const StoreFlags& stores, std::string& current_store) {
  // A listing asked in text mode of a modem left in PDU mode would be read
  // wrongly.
  if (settings.text_mode && !ReturnToTextFormat(session)) return false;
  std::vector<std::string> list;
  // The full store list is built only on the first poll when neither receive_to nor direct is set,
  // or on every poll with the old logic. The order is SR, SM, ME; with neither SM nor ME flagged,
  // both are polled anyway.
  if ((poll_number == 0 && settings.receive_to.empty() && !settings.direct) ||
      settings.old_polling_logic) {
    if (stores.sr && stores.poll_sr) AddStore(list, "SR");
    if (stores.sm) AddStore(list, "SM");
    if (stores.me) AddStore(list, "ME");
    if (!stores.sm && !stores.me) {
      AddStore(list, "SM");
      AddStore(list, "ME");
    }
  }
  // The configured store, cut to 9 characters, is added last unless it is already listed.
  if (!settings.receive_to.empty()) AddStore(list, settings.receive_to.substr(0, 9));

  std::string reply;
  // Later polls with the new logic read the counts from AT+CPMS?. Entries 0 and 1 are the
  // name/used pairs at fields 0–1 and 3–4; a third memory triple is not looked at. A store with
  // messages is added and an empty one removed. For example, "SM",0,…,"ME",0,… empties the list,
  // so nothing is listed.
  if (poll_number != 0 && !settings.old_polling_logic) {
    if (!PollCommand(session, settings, "AT+CPMS?\r", reply, 20)) return false;
    if (!IsOkResponse(reply)) {
      Log(kPollTag, "AT+CPMS?");
      Log(kPollTag, reply.c_str());
      return false;
    }
    const size_t tag = reply.find("+CPMS:");
    if (tag != std::string::npos) {
      size_t line_end;
      const std::string_view line = LineAt(reply, tag, line_end);
      bool some = false;
      for (size_t entry = 0; entry < 2; ++entry) {
        const std::string name = Unquote(Field(line, entry * 3)).substr(0, 9);
        const std::string_view used = Field(line, entry * 3 + 1);
        // A pair with a missing name or count leaves the list as it is.
        if (name.empty() || used.empty()) continue;
        if (common::DecimalValue(used) != 0) {
          AddStore(list, name);
          some = true;
        } else {
          list.erase(std::remove(list.begin(), list.end(), name), list.end());
        }
      }
      if (some) Log(kPollTag, reply.c_str());
    }
  }

  bool result = true;
  for (const std::string& store : list) {
    if (!result) break;
    // The store is selected only when it is not already current. A refused selection skips this
    // store and leaves current_store as it was.
    if (store != current_store) {
      const std::string command = "AT+CPMS=\"" + store + "\"\r";
      if (!PollCommand(session, settings, command, reply, 20)) return false;
      if (!IsOkResponse(reply)) {
        Log(kPollTag, command.c_str());
        Log(kPollTag, reply.c_str());
        continue;
      }
      current_store = store;
      if (!settings.old_polling_logic) {
        const size_t tag = reply.find("+CPMS:");
        if (tag != std::string::npos) {
          const size_t value = common::SkipBlanks(reply, tag + 6);
          // When a fresh selection reports "0," right after "+CPMS:", the store is empty and
          // listing is skipped. A store that was already current is always listed.
          if (reply.compare(value, 2, "0,") == 0) continue;
        }
      }
    }
    // Pass 0 lists unread messages; pass 1 lists read ones and runs only with
    // process_read_messages.
    for (int read_pass = 0; read_pass < 2 && result; ++read_pass) {
      if (read_pass == 1 && !settings.process_read_messages) break;
      std::string command;
      if (settings.text_mode)
        command = read_pass == 0 ? "AT+CMGL=\"REC UNREAD\"\r" : "AT+CMGL=\"REC READ\"\r";
      else
        command = read_pass == 0 ? "AT+CMGL=0\r" : "AT+CMGL=1\r";
      if (!PollCommand(session, settings, command, reply, 30)) return false;
      const bool listed = reply.find("+CMGL:") != std::string::npos;
      // Failure needs all of these: no entries, no OK, not direct, and ERROR in the reply. A reply
      // that also contains "321" is not counted as a failure.
      if (!listed && !IsOkResponse(reply) && !settings.direct &&
          reply.find("ERROR") != std::string::npos && reply.find("321") == std::string::npos) {
        result = false;
        if (TakeRepeatedLog()) {
          Log(kPollTag, command.c_str());
          Log(kPollTag, reply.c_str());
        }
        // In text mode an unread listing that failed is retried with the "UREAD" status; an OK or
        // any entry there clears the failure.
        if (settings.text_mode && read_pass == 0) {
          if (!PollCommand(session, settings, "AT+CMGL=\"UREAD\"\r", reply, 30)) return false;
          if (reply.find("+CMGL:") != std::string::npos || IsOkResponse(reply)) result = true;
        }
        // Leaves the pass loop; the store loop then stops at its next check of result.
        if (!result) break;
      }
      // After a successful retry, reply holds the retry's listing, so those entries are the ones
      // processed.
      for (const ListedMessage& m : ParseListing(reply, settings.text_mode)) {
        // On stop, the entries not yet handled stay on the modem for a later poll.
        if (session.Stopping()) return result;
        LogF(kPollTag, "Decoding received message index %u from message storage %s", m.index,
             store.c_str());
        bool handled;
        if (settings.text_mode) {
          LogF(kPollTag, "Message = %s", m.body.c_str());
          handled = false;
          if (session.receive != nullptr) {
            SmsMessage message;
            message.Sender = m.sender;
            message.PhoneNumber = session.receive->phone_number;
            message.Data = m.body;
            handled = HandOn(*session.receive, message);
            if (handled) session.receive->last_received = time(nullptr);
          }
        } else {
          // A PDU entry not starting with a hex digit is neither decoded nor deleted.
          if (m.body.empty() || !common::IsHexDigit(m.body[0])) continue;
          handled = DecodeReceivedPDU(session, m.body);
        }
        if (!handled) {
          // Not stored: it stays on the modem and comes again next poll.
          LogF(kPollTag, "Message index %u kept in storage %s", m.index, store.c_str());
          continue;
        }
        // Deletion follows a successful hand-over only, so a failure in between leaves a duplicate
        // rather than a loss. 32 bytes hold any unsigned index.
        char del[32];
        std::snprintf(del, sizeof del, "AT+CMGD=%u\r", m.index);
        std::string answer;
        if (!SendModemCommand(session, del)) return false;
        ReadModemResponse(session, answer, 30);
        LogF(kPollTag, "OUT: AT+CMGD=%u IN: %s", m.index, answer.c_str());
        // A failed delete marks the poll failed, but the rest of this listing is still handled.
        if (answer.find("ERROR") != std::string::npos) result = false;
      }
    }
  }

  // After any failure, AT+CPMS=? is asked. If nothing after "+CPMS:" contains a letter or digit,
  // the modem is taken to have no stores to poll, and the poll counts as answered.
  if (!result) {
    if (!PollCommand(session, settings, "AT+CPMS=?\r", reply, 20)) return false;
    const size_t tag = reply.find("+CPMS:");
    if (tag != std::string::npos) {
      size_t line_end;
      // Starts right after the 6-character tag so that the tag's own letters are not counted.
      const std::string_view line = LineAt(reply, tag + 6, line_end);
      const bool any = std::any_of(line.begin(), line.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      });
      if (!any) {
        if (TakeRepeatedLog()) Log(kPollTag, "Modem does not support polling for received messages");
        return true;
      }
    }
  }
  return result;
}

}  // namespace gw::modem
