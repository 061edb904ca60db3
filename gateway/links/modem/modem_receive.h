// Receiving through a modem: polling the message stores ("AT+CMGL", then
// "AT+CMGD" once a message was handed on), taking unsolicited "+CMT:" and
// "+CDS:" results out of every read, and turning each PDU or text-mode
// message into an inbound message or a receipt. The link supplies where
// messages go (ReceiveSink) and its settings (ReceiveContext); this code
// includes no inbound or link header. Runs on the connection's thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "gateway/links/modem/modem_device.h"
#include "gateway/links/modem/modem_pdu_decode.h"
#include "gateway/message/sms_message.h"

namespace gw::modem {

// A sent message found by a report's time key and reference.
struct SentMessage {
  std::string message_id;
  std::string local_user;
  std::string sender;
  std::string recipient;
};

// Where received messages go; implemented by the link.
class ReceiveSink {
 public:
  virtual ~ReceiveSink() = default;
  // Hands a message or receipt to inbound processing (ProcessInboundSMS).
  // True once it is stored: only then is the modem's copy deleted. A
  // message goes to the modem's own number; a receipt has MessageFlags 12
  // (delivered) or 36 (failed) and ReceiptMessageId the sent message's id
  // ("" when unknown). Extra holds "RouteToLocalUser=...; ReceivedSMSC=...".
  virtual bool ProcessInbound(const SmsMessage& message) = 0;
  // The SMSIN log line and, when configured, the accounting callback; for
  // a message or receipt only once ProcessInbound took it.
  virtual void LogSmsIn(const SmsMessage& message) = 0;
  // GetModemMessageId: false when the reference is unknown. recipient is
  // the report's recipient, part of the key the submission was stored under.
  virtual bool FindSentMessage(std::string_view time_key, uint8_t reference,
                               std::string_view recipient, SentMessage& sent) = 0;
};

// The connection's receive settings and state.
struct ReceiveContext {
  ReceiveSink* sink = nullptr;
  std::string phone_number;      // PhoneNumber, or the number "AT+CNUM" gave
  bool acknowledge = false;      // phase 2+: answer each +CMT with "AT+CNMA"
  DecodeOptions decode;          // AlphaSenderAddressBug, the report check
  bool old_receipt_format = false;
  time_t last_received = 0;      // time of the last received message
};

// The stores "AT+CPMS=?" reported when the modem was initialised.
struct StoreFlags {
  bool sm = true;
  bool me = true;
  bool sr = false;
  bool poll_sr = false;  // PollMemorySR
};

// Settings of one poll.
struct PollSettings {
  std::string receive_to;          // a store name, or "" (direct: see below)
  bool direct = false;             // ReceiveTo=Direct
  bool process_read_messages = true;
  bool old_polling_logic = false;
  bool debug = false;              // DebugModemPoll
  bool text_mode = false;          // first returns the modem to text mode when owed
};

// One poll of the message stores. poll_number 0 is the first after the
// modem was opened; current_store is the store selected on the modem (kept
// between polls). True when the modem answered; false is a modem failure.
bool ModemReceiveMessages(ModemSession& session, unsigned poll_number, const PollSettings& settings,
                          const StoreFlags& stores, std::string& current_store);

// Decodes one PDU and hands it on. True when the modem's copy may go: the
// message was stored, or it was a temporary report (only logged) or could
// not be decoded (logged, kept out of the inbound queue). False when the
// hand-off failed: the message stays on the modem for the next poll.
bool DecodeReceivedPDU(ModemSession& session, std::string_view pdu_hex);

// Takes complete +CMT:/+CDS: results out of buffer (the rest moves up) and
// hands them on. With phase 2+ each is acknowledged once it was handed on
// (DecodeReceivedPDU true, or the text-mode message stored): *ack_owed is
// set when given (the caller sends ESC and "AT+CNMA"), else "AT+CNMA" goes
// out at once. One that was not taken over is not acknowledged, so the
// network delivers it again. May block as long as the hand-over (inbound
// processing). False when one is still incomplete (read more).
bool FilterCMTandCDS(ModemSession& session, std::string& buffer, bool* ack_owed);

// Offset of the first "+CMT:" or "+CDS:" in text, npos when none.
size_t FindCmtOrCds(std::string_view text);
// The end (offset past its last line end) of the complete unsolicited
// message at the start of text, or npos while it is incomplete. A PDU-mode
// +CMT whose PDU line has ended is complete even when it is shorter than
// its header's length says (CountCmtPduDigits tells).
size_t IsCmtComplete(std::string_view text);

// The hexadecimal digits a PDU-mode +CMT header's length asks for (the
// service-centre field and length octets; 2 while the line has fewer than
// 2; 0 with no or a zero length) and those that start its PDU line.
struct CmtPduDigits {
  size_t needed = 0;
  size_t present = 0;
};
CmtPduDigits CountCmtPduDigits(std::string_view header, std::string_view line);

// The line that starts at pos (without its line end) and the offset after
// its line end; npos for the offset when the line has not ended yet.
std::string_view LineAt(std::string_view text, size_t pos, size_t& next);

// Field n (0-based) of a comma-separated header after its "+XXXX:" tag;
// empty when the header has fewer fields.
std::string_view Field(std::string_view header, size_t n);

}  // namespace gw::modem
