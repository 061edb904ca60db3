// UCP operations 31, 51, 52, 53 and 60 in the gateway's terms. See the
// header.
#include "libs/gaddro/ucp_message.h"

#include <algorithm>
#include <cstdio>

#include "common/strings/utf8.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "common/text/ucs2.h"
#include "libs/smsc_engine/text_fields.h"

namespace gaddro {
namespace {

// A recipient takes up to 16 digits; a "+" sender up to 17 characters.
constexpr size_t kMaxAddressDigits = 16;
// Type of address of an alphanumeric originator, and of an international
// number (TON 1, NPI 1).
constexpr std::string_view kOtoaAlphanumeric = "5039";
constexpr std::string_view kOtoaInternational = "1139";

using smsc::AllDigits;

// The value of the first six digits (the caller checked them).
unsigned SmallNumber(std::string_view text) { return smsc::DigitsValue(text.substr(0, 6)); }

// Each Latin-1 byte is its own code point: 0x41 stays one byte, while 0xE9 becomes two UTF-8
// bytes.
std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) common::AppendUtf8(out, static_cast<uint8_t>(c));
  return out;
}

// UCP time stamps are DDMMYYhhmm(ss); receipts want YYMMDDhhmm.
std::string ReceiptTime(std::string_view stamp) {
  // Anything shorter than ten characters or not all digits becomes ten zeros. For "3112231530":
  // "23" + "12" + "31" + "1530" gives "2312311530".
  if (stamp.size() < 10 || !AllDigits(stamp.substr(0, 10))) return "0000000000";
  return std::string(stamp.substr(4, 2)) + std::string(stamp.substr(2, 2)) +
         std::string(stamp.substr(0, 2)) + std::string(stamp.substr(6, 4));
}

// MT 3 carries characters as IRA (Latin-1) octets, from which the SMSC
// makes the GSM codes again. The Greek capitals of the GSM alphabet have no
// octet there (text holding one would reach the handset as "-"), nor has
// the euro sign (0x80 is a control code in Latin-1).
bool Mt3CarriesWhole(const common::Septets& septets) {
  const std::string octets = common::GsmToLatin1(septets);
  for (char c : octets) {
    const auto octet = static_cast<uint8_t>(c);
    // Octets 0x80 to 0x9F are Latin-1 control codes and cannot stand for a character.
    if (octet >= 0x80 && octet <= 0x9F) return false;
  }
  // The octets must convert back to the same septets, or MT 3 would change the text.
  return common::Utf8ToGsm(Latin1ToUtf8(octets)) == septets;
}

}  // namespace

// Only the low byte of the DCS is looked at.
bool IsGsmAlphabet(unsigned dcs) { return common::IsGSMDefaultAlphabetDCS(static_cast<uint8_t>(dcs)); }
bool IsUcs2(unsigned dcs) { return common::IsUCS2DCS(static_cast<uint8_t>(dcs)); }

Frame BuildLogin(std::string_view user, std::string_view password) {
  Frame frame{0, false, kOtSession, std::vector<std::string>(kFieldCount60)};
  frame.fields[k60OAdC] = user;
  frame.fields[k60OTON] = "6";
  frame.fields[k60ONPI] = "5";
  frame.fields[k60STYP] = "1";
  // The password goes as the hexadecimal of its octets.
  frame.fields[k60PWD] = HexOctets(password);
  frame.fields[k60VERS] = "0100";
  return frame;
}

std::string FrameForLog(const Frame& frame) {
  // Answers and operations other than 60 hold no password and are logged as encoded.
  if (frame.response || frame.ot != kOtSession) return EncodeFrame(frame);
  Frame shown = frame;
  for (size_t field : {k60PWD, k60NPWD}) {
    // Only fields that are present and not empty are masked, so an absent password is still shown
    // as absent.
    if (field < shown.fields.size() && !shown.fields[field].empty()) shown.fields[field] = "****";
  }
  return EncodeFrame(shown);
}

Frame BuildAlert(std::string_view user) {
  return Frame{0, false, kOtAlert, {std::string(user), "0539"}};
}

unsigned BuildSubmit(const OutboundMessage& message, Frame* out) {
  Frame frame{0, false, kOtSubmit, std::vector<std::string>(kFieldCount5x)};
  std::vector<std::string>& f = frame.fields;

  std::string_view recipient = message.recipient;
  // One leading "+" is dropped; the rest must be digits.
  if (!recipient.empty() && recipient[0] == '+') recipient.remove_prefix(1);
  if (!AllDigits(recipient) || recipient.size() > kMaxAddressDigits) return kEcAdCInvalid;
  f[kAdC] = recipient;

  std::string_view sender = message.sender;
  if (!sender.empty()) {
    // "+" and up to 16 digits is sent as international (OTOA 1139); bare digits go with no OTOA;
    // anything else, such as "Zint" or "+12ab", is packed as alphanumeric.
    if (sender[0] == '+' && AllDigits(sender.substr(1)) && sender.size() <= kMaxAddressDigits + 1) {
      f[kOAdC] = sender.substr(1);
      f[kOTOA] = kOtoaInternational;
    } else if (AllDigits(sender) && sender.size() <= kMaxAddressDigits) {
      f[kOAdC] = sender;
    } else {
      f[kOAdC] = EncodeAlphanumericAddress(sender);
      f[kOTOA] = kOtoaAlphanumeric;
    }
  }

  // 0x02 asks for a receipt on delivery and failure, 0x40 on failure only
  // (NT: 1 delivered, 2 not delivered).
  if (message.msg_flags & 0x02) {
    f[kNRq] = "1";
    f[kNT] = "3";
  } else if (message.msg_flags & 0x40) {
    f[kNRq] = "1";
    f[kNT] = "2";
  }
  if (message.pid != 0) {
    char pid[8];
    // The low byte as four digits: pid 0x3F gives "0063".
    std::snprintf(pid, sizeof pid, "%04u", message.pid & 0xFF);
    f[kRPID] = pid;
  }

  std::string udh;
  if (!message.udh.empty() && !ParseHex(message.udh, &udh)) return kEcSyntax;
  const bool gsm = IsGsmAlphabet(message.dcs);

  const common::Septets text_septets =
      !message.binary && gsm ? common::Utf8ToGsm(message.data) : common::Septets();
  // MT 3 only for GSM text with no header that MT 3 can carry whole.
  if (!message.binary && gsm && udh.empty() && Mt3CarriesWhole(text_septets)) {
    // Plain text: MT 3, the characters as IRA octets in hexadecimal.
    f[kMT] = "3";
    f[kMsg] = HexOctets(common::GsmToLatin1(text_septets));
  } else {
    std::string td_hex;
    size_t bits = 0;
    if (message.binary) {
      std::string ignored;
      if (!ParseHex(message.data, &ignored)) return kEcSyntax;
      td_hex = message.data;
      // Four bits per hex digit: "0A1B" gives 16.
      bits = td_hex.size() * 4;
    } else if (gsm) {
      // Text behind a header, or text MT 3 cannot carry: septets packed
      // with the header's fill bits.
      td_hex = common::PackSeptetsHex(text_septets, udh.size());
      // Fill bits pad the header out to a septet boundary. A 6-octet header with 8 septets gives
      // (7 − 6) % 7 + 56 = 57; with no header the fill is 0.
      bits = (7 - udh.size() % 7) % 7 + text_septets.size() * 7;
    } else if (IsUcs2(message.dcs)) {
      td_hex = common::Utf8ToUCS2Hex(message.data);
      bits = td_hex.size() * 4;
    } else {
      td_hex = HexOctets(message.data);
      bits = td_hex.size() * 4;
    }
    char nb[16];
    std::snprintf(nb, sizeof nb, "%zu", bits);
    f[kMT] = "4";
    f[kNB] = nb;
    f[kMsg] = td_hex;
    std::string xser;
    // The header item comes first, then the coding item, which is always present.
    if (!udh.empty()) xser += XSerItem(kXSerUdh, udh);
    xser += XSerItem(kXSerDcs, std::string(1, static_cast<char>(message.dcs & 0xFF)));
    f[kXSer] = xser;
  }
  // An empty encoding means the frame cannot be built within the length limit; *out is left alone
  // on every failure.
  if (EncodeFrame(frame).empty()) return kEcMessageTooLong;
  *out = std::move(frame);
  return 0;
}

// For example "447700900123" and "010124120000" give "447700900123:010124120000".
std::string SmscMessageKey(std::string_view adc, std::string_view scts) {
  return std::string(adc) + ":" + std::string(scts);
}

unsigned ReadInbound(const Frame& frame, InboundMessage* out) {
  *out = InboundMessage{};
  if (frame.response || (frame.ot != kOtDeliver && frame.ot != kOtNotification)) {
    return kEcNotSupported;
  }
  // Indexes up to XSer are read below, so shorter frames are refused.
  if (frame.fields.size() < kXSer + 1) return kEcSyntax;
  const std::vector<std::string>& f = frame.fields;
  if (f[kAdC].empty()) return kEcSyntax;

  std::string originator = f[kOAdC];
  // An alphanumeric OAdC that does not decode is a syntax error; an international one gets its "+"
  // back.
  if (f[kOTOA] == kOtoaAlphanumeric) {
    if (!DecodeAlphanumericAddress(f[kOAdC], &originator)) return kEcSyntax;
  } else if (f[kOTOA] == kOtoaInternational && !originator.empty()) {
    originator = "+" + originator;
  }
  if (AllDigits(f[kRPID])) out->pid = SmallNumber(f[kRPID]) & 0xFF;

  if (frame.ot == kOtNotification) {
    // AdC is the handset the message went to, OAdC its originator.
    out->receipt = true;
    out->sender = f[kAdC];
    out->recipient = originator;
    // The same AdC:SCTS form as the submit's ACK, so a receipt can be matched to its submit.
    out->smsc_key = SmscMessageKey(f[kAdC], f[kSCTS]);
    out->submit_time = ReceiptTime(f[kSCTS]);
    out->done_time = ReceiptTime(f[kDSCTS]);
    // A Rsn that is not digits reads as 0.
    out->reason = AllDigits(f[kRsn]) ? SmallNumber(f[kRsn]) : 0;
    const std::string& dst = f[kDst];
    // Every state's flags include 0x04, which tells a notification from a deliver.
    if (dst == "0") {
      out->state = "DELIVRD";
      out->msg_flags = 0x0C;
    } else if (dst == "1") {
      out->state = "ENROUTE";
      out->msg_flags = 0x14;
    } else {
      out->state = "UNDELIV";
      out->msg_flags = 0x24;
    }
    return 0;
  }

  out->sender = originator;
  out->recipient = f[kAdC];
  if (f[kNRq] == "1") out->msg_flags |= 0x02;
  std::string octets;
  if (f[kMT] == "2") {
    // MT 2 carries a numeric message: digits only, or empty.
    if (!f[kMsg].empty() && !AllDigits(f[kMsg])) return kEcSyntax;
    out->data = f[kMsg];
  } else if (f[kMT] == "3") {
    if (!ParseHex(f[kMsg], &octets)) return kEcSyntax;
    out->data = Latin1ToUtf8(octets);
  } else if (f[kMT] == "4") {
    if (!ParseHex(f[kMsg], &octets)) return kEcSyntax;
    std::string udh;
    std::string dcs;
    if (!f[kXSer].empty()) {
      std::string ignored;
      if (!ParseHex(f[kXSer], &ignored)) return kEcSyntax;
      FindXSer(f[kXSer], kXSerUdh, &udh);
      FindXSer(f[kXSer], kXSerDcs, &dcs);
    }
    // Transparent data without a coding is 8-bit data.
    out->dcs = dcs.size() == 1 ? static_cast<uint8_t>(dcs[0]) : 0x04;
    out->udh = HexOctets(udh);
    if (IsGsmAlphabet(out->dcs) && udh.empty()) {
      // NB 35 gives 5 septets; without NB, 5 octets give 40 / 7 = 5. kMaxUnpackedSeptets caps
      // either count.
      const size_t septets = AllDigits(f[kNB]) ? SmallNumber(f[kNB]) / 7 : octets.size() * 8 / 7;
      out->data = common::GsmToUtf8(
          common::UnpackSeptets(f[kMsg], std::min(septets, common::kMaxUnpackedSeptets), 0));
    } else {
      // A header or a coding other than GSM leaves the data as hexadecimal for the gateway.
      out->binary = true;
      out->data = f[kMsg];
    }
  } else {
    return kEcSyntax;
  }
  return 0;
}

std::string ReceiptText(const InboundMessage& receipt, std::string_view id) {
  char text[256];
  // The id is cut to 64 characters and the reason is taken modulo 1000, so err always shows three
  // digits; snprintf truncates anything that does not fit in 256 bytes.
  std::snprintf(text, sizeof text,
                "id:%.*s sub:001 dlvrd:%s submit date:%s done date:%s stat:%s err:%03u text:",
                static_cast<int>(std::min<size_t>(id.size(), 64)), id.data(),
                receipt.state == "DELIVRD" ? "001" : "000", receipt.submit_time.c_str(),
                receipt.done_time.c_str(), receipt.state.c_str(), receipt.reason % 1000);
  return text;
}

}  // namespace gaddro
