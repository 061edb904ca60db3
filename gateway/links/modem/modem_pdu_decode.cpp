// Received PDUs; see modem_pdu_decode.h.
#include "gateway/links/modem/modem_pdu_decode.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/strings/strings.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "gateway/links/modem/modem_pdu.h"

namespace gw::modem {

namespace {

std::vector<uint8_t> HexToOctets(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size() && out.size() < kMaxReceivedPduOctets; i += 2) {
    if (!common::IsHexDigit(hex[i]) || !common::IsHexDigit(hex[i + 1])) break;
    out.push_back(static_cast<uint8_t>(common::HexDigitValue(hex[i]) << 4 |
                                       common::HexDigitValue(hex[i + 1])));
  }
  return out;
}

// Semi-octet digits of n octets, low nibble first, up to `digits` or an F.
std::string SemiOctetDigits(const uint8_t* p, size_t octets, size_t digits) {
  std::string out;
  // Example: octets 21 43 F5 with 5 digits give "12345". 0x21 yields 1 then 2, and the F in 0xF5
  // ends the string after the 5.
  for (size_t i = 0; i < octets && out.size() < digits; ++i) {
    const uint8_t nibbles[2] = {static_cast<uint8_t>(p[i] & 0x0F), static_cast<uint8_t>(p[i] >> 4)};
    for (uint8_t n : nibbles) {
      if (out.size() >= digits || n == 0x0F) return out;
      // Nibbles 10 to 14 become the letters A to E, so a malformed address can yield non-digit
      // characters, which IsValidPhoneNumber then rejects.
      out += static_cast<char>(n < 10 ? '0' + n : 'A' + n - 10);
    }
  }
  return out;
}

// Reads an address (length octet, type octet, value) at pos. False when the
// PDU ends inside it.
bool ReadAddress(const std::vector<uint8_t>& pdu, size_t& pos, const DecodeOptions& options,
                 std::string& address, unsigned& length_octet, bool& alpha_bug_applied) {
  // Both the length and type octets must be present before anything is read; after this check pos
  // never exceeds pdu.size(), so the subtraction below cannot wrap.
  if (pos + 2 > pdu.size()) return false;
  length_octet = pdu[pos];
  const uint8_t type = pdu[pos + 1];
  pos += 2;
  // Types with bits 0xD0 all set, such as D0, are read as alphanumeric.
  const bool alpha = (type & 0xD0) == 0xD0;
  // The length octet counts semi-octets, so 7 digits take (7 + 1) / 2 = 4 octets. With
  // alpha_sender_bug an alphanumeric length is taken as octets, so a stated 4 also reads 4 octets.
  size_t octets = (length_octet + 1) / 2;
  if (alpha && options.alpha_sender_bug) {
    octets = length_octet;
    alpha_bug_applied = true;
  }
  if (octets > pdu.size() - pos) return false;
  if (alpha) {
    // Alphanumeric addresses are GSM 7-bit septets packed from the first octet, with no fill
    // offset.
    address = common::UnpackSeptetsHexToText(BytesToHex(&pdu[pos], octets), 0);
  } else {
    // Digits stop at length_octet, so the F filler of an odd count is never read as a digit.
    address = SemiOctetDigits(&pdu[pos], octets, length_octet);
    if (type == 0x91) address.insert(0, "+");
  }
  if (address.size() > kMaxAddressLength) address.resize(kMaxAddressLength);
  pos += octets;
  return true;
}

// Two swapped decimal digits, low nibble as tens: 0x62 gives 2 * 10 + 6 = 26. Nibbles above 9 are
// not rejected and give larger values.
int SwappedValue(uint8_t octet) { return (octet & 0x0F) * 10 + (octet >> 4); }

PduTime ReadTime(const uint8_t* p) {
  PduTime t;
  int values[7];
  for (int i = 0; i < 6; ++i) values[i] = SwappedValue(p[i]);
  // Bit 3 of the low nibble is the zone's sign, so only the low three bits join the tens digit:
  // 0x40 gives 4 quarter hours (+60 minutes) and 0x48 gives -60.
  const int quarters = (p[6] & 0x07) * 10 + (p[6] >> 4);
  values[6] = quarters;
  // Two-digit years above 79 are 19xx: 26 gives 2026, 99 gives 1999.
  t.year = values[0] > 79 ? 1900 + values[0] : 2000 + values[0];
  t.month = values[1];
  t.day = values[2];
  t.hour = values[3];
  t.minute = values[4];
  t.second = values[5];
  t.zone_minutes = (p[6] & 0x08) ? -quarters * 15 : quarters * 15;
  // Each decoded decimal value is printed as two hex digits, so year 26 and month 12 start the key
  // as "1A0C".
  char key[32];
  std::snprintf(key, sizeof key, "%02X%02X%02X%02X%02X%02X%02X", values[0] & 0xFF,
                values[1] & 0xFF, values[2] & 0xFF, values[3] & 0xFF, values[4] & 0xFF,
                values[5] & 0xFF, values[6] & 0xFF);
  t.key = key;
  return t;
}

// Septets of packed user data from the start of `octets` to their end; the
// eighth septet of a group of seven octets is padding when it is 0 and the
// stated length does not reach it.
common::Septets UnpackUserData(const uint8_t* p, size_t octets, unsigned stated_length) {
  common::Septets out;
  // Every 7 octets hold 8 septets, so 2 octets give 2 septets and 7 octets give 8.
  const size_t count = octets * 8 / 7;
  for (size_t i = 0; i < count; ++i) {
    const size_t bit = i * 7;
    const size_t byte = bit / 8;
    const unsigned shift = bit % 8;
    unsigned value = p[byte] >> shift;
    // A septet starting at bit shift 0 or 1 lies wholly in one octet; from shift 2 its top bits
    // come from the next octet, which is read only when it is there.
    if (shift > 1 && byte + 1 < octets) value |= p[byte + 1] << (8 - shift);
    value &= 0x7F;
    // The eighth septet of each 7-octet group is dropped when it is zero and lies at or past the
    // stated length, so 7 octets stating 7 septets yield 7, not 8. Any other septet is kept, even
    // past the stated length.
    if (i % 8 == 7 && value == 0 && i >= stated_length) continue;
    out.push_back(static_cast<uint8_t>(value));
  }
  return out;
}

}  // namespace

bool IsValidPhoneNumber(std::string_view number) {
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  if (number.empty()) return false;
  for (char c : number)
    if (c < '0' || c > '9') return false;
  return true;
}

// Hex becomes octets, then the service-centre field is read, with an optional reread as a status
// report lacking that field, and the first octet picks the deliver or status-report branch. Each
// stage checks the octets left before reading, and the kind returned tells how far decoding got.
DecodedPdu DecodeReceivedPdu(std::string_view hex, const DecodeOptions& options) {
  DecodedPdu d;
  const std::vector<uint8_t> pdu = HexToOctets(hex);
  if (pdu.empty()) return d;
  // From here every early return reports kTruncated; only a completed branch sets another kind.
  d.kind = DecodedPdu::Kind::kTruncated;

  size_t pos = 0;
  d.smsc_length = pdu[0];
  pos = 1;
  if (d.smsc_length != 0) {
    // The centre length counts octets including the type octet, so 7 leaves 6 octets of at most 12
    // digits.
    const size_t field = d.smsc_length;
    if (field > pdu.size() - pos) {
      pos = pdu.size();  // no room for it: truncated, unless a report follows
    } else {
      const uint8_t type = pdu[pos];
      d.smsc = SemiOctetDigits(&pdu[pos + 1], field - 1, (field - 1) * 2);
      if (type == 0x91) d.smsc.insert(0, "+");
      if (d.smsc.size() > kMaxAddressLength) d.smsc.resize(kMaxAddressLength);
      pos += field;
    }
  }
  // When the centre field gave no phone number, the octets are tried as a status report starting
  // at octet 0: message type 2, and octet 3, the recipient's type octet in that layout, with its
  // top bit set and type-of-number bits zero. For "062A0C81..." the centre digits would start
  // "C0", so the PDU is reread from octet 0.
  if (options.check_status_report && !IsValidPhoneNumber(d.smsc) && pdu.size() > 3 &&
      (pdu[0] & 0x03) == 2 && (pdu[3] & 0x80) != 0 && (pdu[3] & 0x70) == 0) {
    d.smsc.clear();
    d.smsc_length = 0;
    d.smsc_dropped = true;
    pos = 0;
  }
  if (pos >= pdu.size()) return d;

  d.first_octet = pdu[pos++];
  // Only types 0 (deliver) and 2 (status report) are decoded; every other value becomes
  // kOtherType.
  d.message_type = d.first_octet & 0x03;
  if (d.message_type == 0) {
    d.has_udh = (d.first_octet & 0x40) != 0;
    if (!ReadAddress(pdu, pos, options, d.sender, d.address_length, d.alpha_bug_applied)) return d;
    // The protocol identifier, the coding scheme, a 7-octet time stamp (skipped) and the length
    // octet must all be there.
    if (pos + 2 + 7 + 1 > pdu.size()) return d;
    d.pid = pdu[pos];
    d.dcs = pdu[pos + 1];
    pos += 2 + 7;
    d.user_data_length = pdu[pos++];
    // User data runs to the end of the PDU whatever its stated length says, so a stated 0xFF over
    // two octets still yields those two.
    const size_t rest = pdu.size() - pos;
    if (d.has_udh) {
      // The header is its length octet plus that many octets, cut to what is there: "050003A10201"
      // takes 1 + 5 = 6. The rest goes out as hex even under 7-bit coding, still packed as it
      // follows the header.
      const size_t header = rest == 0 ? 0 : std::min<size_t>(1 + pdu[pos], rest);
      d.udh_hex = BytesToHex(&pdu[pos], header);
      d.data_hex = BytesToHex(pdu.data() + pos + header, rest - header);
    } else if (common::IsGSMDefaultAlphabetDCS(d.dcs)) {
      d.is_text = true;
      // Only GSM 7-bit without a header is unpacked here; the stated length decides which trailing
      // zero septets are padding.
      d.text = common::GsmToUtf8(UnpackUserData(pdu.data() + pos, rest, d.user_data_length));
    } else {
      d.data_hex = BytesToHex(pdu.data() + pos, rest);
    }
    d.kind = DecodedPdu::Kind::kDeliver;
    return d;
  }
  if (d.message_type == 2) {
    if (pos >= pdu.size()) return d;
    d.reference = pdu[pos++];
    if (!ReadAddress(pdu, pos, options, d.recipient, d.address_length, d.alpha_bug_applied)) return d;
    // Two 7-octet time stamps and the status octet must follow the recipient.
    if (pos + 7 + 7 + 1 > pdu.size()) return d;
    d.submitted = ReadTime(&pdu[pos]);
    d.discharged = ReadTime(&pdu[pos + 7]);
    d.status = pdu[pos + 14];
    d.kind = DecodedPdu::Kind::kStatusReport;
    return d;
  }
  d.kind = DecodedPdu::Kind::kOtherType;
  return d;
}

// Listed values have their own labels; in the default branch, 38 to 63 are unknown temporary
// errors and everything else, such as 3 to 31 or above 101, reads as not delivered.
const char* StatusText(uint8_t status) {
  switch (status) {
    case 0: return "(Delivered)";
    case 1: return "(Forwarded: Delivery unconfirmed)";
    case 2: return "(Forwarded: Message replaced)";
    case 32: return "(Temp Error: Network Congestion)";
    case 33: return "(Temp Error: Recipient Busy)";
    case 34: return "(Temp Error: Recip No Response)";
    case 35: return "(Temp Error: Service Rejected)";
    case 36: return "(Temp Error: QoS not available)";
    case 37: return "(Temp Error: Error at receipient)";
    case 64: return "(Error: Remote Procedure Error)";
    case 65: return "(Error: Incompatible Destination)";
    case 66: return "(Error: Message rejected)";
    case 67: return "(Error: Not obtainable)";
    case 68: return "(Error: QoS not available)";
    case 69: return "(Error: No interworking avail)";
    case 70: return "(Error: Message Expired)";
    case 71: return "(Error: Message del by sender)";
    case 72: return "(Error: Message deleted by admin)";
    case 73: return "(Error: Message does not exist)";
    case 96: return "(Error: Network Congestion)";
    case 97: return "(Error: Recipient Busy)";
    case 98: return "(Error: Recipient Not Responding)";
    case 99: return "(Error: Service Rejected)";
    case 100: return "(Error: QoS not available)";
    case 101: return "(Error: Error at receipient)";
    default:
      if (status >= 38 && status <= 63) return "(Temp Error: Unknown error)";
      return "(Error: Message not Delivered)";
  }
}

namespace {

std::string TimeText(const PduTime& t) {
  // The sign is printed apart from the absolute offset, so -90 minutes prints as "-0130".
  const int zone = t.zone_minutes < 0 ? -t.zone_minutes : t.zone_minutes;
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d %s%02d%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.zone_minutes < 0 ? "-" : "+", zone / 60,
                zone % 60);
  return out;
}

}  // namespace

std::string ReportText(const DecodedPdu& report) {
  std::string text = "Report: " + report.recipient + " SMSC: " + report.smsc;
  text += " Submitted: " + TimeText(report.submitted);
  text += " Reported: " + TimeText(report.discharged);
  char status[16];
  std::snprintf(status, sizeof status, " Status: %02X ", report.status);
  text += status;
  text += StatusText(report.status);
  // Longer texts are cut to 159 characters and closed with ")", giving exactly 160 while keeping
  // the bracketed form.
  if (text.size() > 160) {
    text.resize(159);
    text += ')';
  }
  return text;
}

std::string ReceiptText(const DecodedPdu& report, std::string_view message_id) {
  const PduTime& s = report.submitted;
  const PduTime& d = report.discharged;
  // dlvrd 1 and DELIVRD only for statuses 0 to 2; every other status, temporary errors included,
  // gives REJECTD.
  const bool delivered = IsDeliveredStatus(report.status);
  const std::string id = message_id.empty() ? std::string("unknown") : std::string(message_id);
  char out[256];
  // Dates drop the century and seconds, ids are cut to 64 characters, and err is the raw status in
  // three hex digits, so 0x40 gives "040".
  std::snprintf(out, sizeof out,
                "id:%s sub:001 dlvrd:%03d submit date:%02d%02d%02d%02d%02d done "
                "date:%02d%02d%02d%02d%02d stat:%s err:%03X",
                id.substr(0, 64).c_str(), delivered ? 1 : 0, s.year % 100, s.month, s.day, s.hour,
                s.minute, d.year % 100, d.month, d.day, d.hour, d.minute,
                delivered ? "DELIVRD" : "REJECTD", report.status);
  return out;
}

}  // namespace gw::modem
