// CIMD2 operations 01, 03, 20, 23 and 40 in the gateway's terms. See the
// header.
#include "libs/hespel/cimd_message.h"

#include <algorithm>
#include <cstdio>

#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "common/text/ucs2.h"
#include "libs/smsc_engine/text_fields.h"

namespace hespel {
namespace {

// A '+' is allowed in front and does not count towards the 20 digits.
constexpr size_t kMaxAddressDigits = 20;
// Alphanumeric senders are cut to this many characters by Utf8ToCimdText.
constexpr size_t kMaxAlphaOriginator = 11;
// Status report request (056): 2 validity period expired, 4 delivery
// failed, 8 delivered.
constexpr unsigned kReportOnAll = 2 | 4 | 8;
// Reports on expiry and failure only: 2|4 = 6, against 14 for all.
constexpr unsigned kReportOnFailure = 2 | 4;

using smsc::AllDigits;

// The value of the first six digits (the caller checked them).
unsigned SmallNumber(std::string_view text) { return smsc::DigitsValue(text.substr(0, 6)); }

// For example "+447700900123" passes with 12 digits; a letter anywhere or a 21st digit fails.
bool IsAddress(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  return AllDigits(text) && text.size() <= kMaxAddressDigits;
}

// An absent parameter reads as an empty string, so callers cannot tell it from an empty value.
std::string Value(const Packet& packet, unsigned code) {
  const std::string* value = packet.Find(code);
  return value == nullptr ? std::string() : *value;
}

// Keeps the first ten digits of the time stamp, e.g. "241212154000" gives "2412121540"; shorter or
// non-digit stamps give ten zeros.
std::string ReceiptTime(std::string_view stamp) {
  if (stamp.size() < 10 || !AllDigits(stamp.substr(0, 10))) return "0000000000";
  return std::string(stamp.substr(0, 10));
}

}  // namespace

// The packet number is left at 0 here.
Packet BuildLogin(std::string_view user, std::string_view password) {
  Packet packet{kOpLogin, 0, {}};
  // Login texts go as they are: an escape form would change them.
  packet.Add(kPUserIdentity, std::string(user));
  packet.Add(kPPassword, std::string(password));
  return packet;
}

Packet BuildAlive() { return Packet{kOpAlive, 0, {}}; }

// Returns 0 and fills out only on success; on any error code out is left unchanged.
unsigned BuildSubmit(const OutboundMessage& message, Packet* out) {
  Packet packet{kOpSubmit, 0, {}};
  // The recipient is checked first, so a bad destination is reported even when other fields are
  // also bad.
  if (!IsAddress(message.recipient)) return kErrDestination;
  packet.Add(kPDestination, message.recipient);
  if (!message.sender.empty()) {
    if (IsAddress(message.sender)) {
      packet.Add(kPOriginator, message.sender);
    } else {
      packet.Add(kPAlphaOriginator, Utf8ToCimdText(message.sender, kMaxAlphaOriginator));
    }
  }
  std::string udh;
  // The header arrives as hex and is decoded to octets; an empty udh means no header.
  if (!message.udh.empty() && !ParseHex(message.udh, &udh)) return kErrSyntax;
  const bool gsm = common::IsGSMDefaultAlphabetDCS(static_cast<uint8_t>(message.dcs));
  // DCS 0 is left out, and only the low byte is sent.
  if (message.dcs != 0) packet.Add(kPDataCoding, std::to_string(message.dcs & 0xFF));
  if (!udh.empty()) packet.Add(kPUserDataHeader, HexOctets(udh));
  // For DCS in the GSM default alphabet the text goes in parameter 33 as CIMD characters, never
  // packed.
  if (gsm) {
    // The SMSC packs text itself: GSM data given packed goes back to
    // characters.
    if (message.binary) {
      std::string ignored;
      if (!ParseHex(message.data, &ignored)) return kErrSyntax;
      // The hex is first checked by ParseHex; unpacking skips the fill bits that follow a header
      // of udh.size() octets.
      packet.Add(kPUserData, SeptetsToCimdText(common::UnpackSeptets(
                                 message.data, common::kMaxUnpackedSeptets, udh.size())));
    } else {
      packet.Add(kPUserData, Utf8ToCimdText(message.data));
    }
  } else if (message.binary) {
    std::string ignored;
    if (!ParseHex(message.data, &ignored)) return kErrSyntax;
    packet.Add(kPUserDataBinary, message.data);
  } else if (common::IsUCS2DCS(static_cast<uint8_t>(message.dcs))) {
    packet.Add(kPUserDataBinary, common::Utf8ToUCS2Hex(message.data));
  } else {
    packet.Add(kPUserDataBinary, HexOctets(message.data));
  }
  if (message.pid != 0) packet.Add(kPProtocolId, std::to_string(message.pid & 0xFF));
  // Flag 0x02 wins when 0x40 is also set.
  if (message.msg_flags & 0x02) {
    packet.Add(kPStatusReportRequest, std::to_string(kReportOnAll));
  } else if (message.msg_flags & 0x40) {
    packet.Add(kPStatusReportRequest, std::to_string(kReportOnFailure));
  }
  // A trial encoding catches packets the codec would refuse before anything is sent.
  if (EncodePacket(packet).empty()) return kErrRequestFailed;
  *out = std::move(packet);
  return 0;
}

// Submit answers and status reports both build this key, e.g. "447700900123:240101120000", which
// lets a report find its submit.
std::string SmscMessageKey(std::string_view destination, std::string_view time_stamp) {
  return std::string(destination) + ":" + std::string(time_stamp);
}

// out is reset first, so no field from an earlier message survives even when an error code is
// returned.
unsigned ReadInbound(const Packet& packet, InboundMessage* out) {
  *out = InboundMessage{};
  if (packet.op != kOpDeliver && packet.op != kOpStatusReport) return kErrUnexpectedOperation;
  const std::string destination = Value(packet, kPDestination);
  if (destination.empty()) return kErrSyntax;

  // A report's destination becomes the sender, and its time stamp completes the key of the submit
  // it reports on.
  if (packet.op == kOpStatusReport) {
    const std::string stamp = Value(packet, kPTimeStamp);
    const std::string status = Value(packet, kPStatusCode);
    if (!AllDigits(status)) return kErrSyntax;
    out->receipt = true;
    out->sender = destination;
    out->smsc_key = SmscMessageKey(destination, stamp);
    out->submit_time = ReceiptTime(stamp);
    out->done_time = ReceiptTime(Value(packet, kPDischargeTime));
    const std::string error = Value(packet, kPStatusErrorCode);
    // The error is cut to three digits for the err: field; a non-digit value gives 0.
    out->reason = AllDigits(error) ? SmallNumber(error) % 1000 : 0;
    // Only the first six digits of the status count.
    switch (SmallNumber(status)) {
      case 4: out->state = "DELIVRD"; out->msg_flags = 0x0C; break;
      case 1: out->state = "ENROUTE"; out->msg_flags = 0x14; break;
      case 2: out->state = "EXPIRED"; out->msg_flags = 0x24; break;
      case 3: out->state = "UNDELIV"; out->msg_flags = 0x24; break;
      case 7: case 8: case 9: out->state = "DELETED"; out->msg_flags = 0x24; break;
      default: out->state = "UNKNOWN"; out->msg_flags = 0x24; break;
    }
    return 0;
  }

  out->recipient = destination;
  // An alphanumeric originator takes precedence over a numeric one.
  if (const std::string* alpha = packet.Find(kPAlphaOriginator)) {
    out->sender = CimdTextToUtf8(*alpha);
  } else {
    out->sender = Value(packet, kPOriginator);
  }
  const std::string dcs = Value(packet, kPDataCoding);
  // A missing DCS is accepted; one that is present must be all digits.
  if (!dcs.empty() && !AllDigits(dcs)) return kErrSyntax;
  out->dcs = SmallNumber(dcs) & 0xFF;
  const std::string pid = Value(packet, kPProtocolId);
  if (AllDigits(pid)) out->pid = SmallNumber(pid) & 0xFF;
  std::string udh;
  if (const std::string* header = packet.Find(kPUserDataHeader)) {
    // The header is limited to 255 octets.
    if (!ParseHex(*header, &udh, 255)) return kErrSyntax;
    out->udh = HexOctets(udh);
  }
  const std::string* text = packet.Find(kPUserData);
  const std::string* binary = packet.Find(kPUserDataBinary);
  // A packet with both text and binary user data is refused as a syntax error.
  if (text != nullptr && binary != nullptr) return kErrSyntax;
  if (binary != nullptr) {
    std::string ignored;
    if (!ParseHex(*binary, &ignored)) return kErrSyntax;
    out->binary = true;
    out->data = *binary;
  } else if (text != nullptr && !udh.empty()) {
    // Text behind a header is handed on packed, as the header's fill bits
    // place it.
    out->binary = true;
    // The septets are packed after the header's fill bits, so the data ends up binary even though
    // it arrived as text.
    out->data = common::PackSeptetsHex(CimdTextToSeptets(*text), udh.size());
  } else if (text != nullptr) {
    out->data = CimdTextToUtf8(*text);
  }
  return 0;
}

// The id is cut to 64 characters and the line to 255 bytes; dlvrd is 001 only for DELIVRD, and err
// always has three digits.
std::string ReceiptText(const InboundMessage& receipt, std::string_view id) {
  char text[256];
  std::snprintf(text, sizeof text,
                "id:%.*s sub:001 dlvrd:%s submit date:%s done date:%s stat:%s err:%03u text:",
                static_cast<int>(std::min<size_t>(id.size(), 64)), id.data(),
                receipt.state == "DELIVRD" ? "001" : "000", receipt.submit_time.c_str(),
                receipt.done_time.c_str(), receipt.state.c_str(), receipt.reason % 1000);
  return text;
}

// Returns 0 for an accepted answer, otherwise the SMSC's error code; a code of 0 or one that is
// not digits gives kErrRequestFailed, so a present code never yields 0.
unsigned AnswerError(const Packet& answer) {
  const std::string* code = answer.Find(kPErrorCode);
  if (code == nullptr) {
    // A nack or general error without a code still refuses.
    return answer.op == kOpNack || answer.op == kOpGeneralError ? kErrRequestFailed : 0;
  }
  if (!AllDigits(*code)) return kErrRequestFailed;
  const unsigned value = SmallNumber(*code);
  return value == 0 ? kErrRequestFailed : value;
}

}  // namespace hespel
