// SMS-SUBMIT PDUs and user data headers; see modem_pdu.h.
#include "gateway/links/modem/modem_pdu.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "common/strings/strings.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "common/text/ucs2.h"
#include "common/text/udh.h"

namespace gw::modem {

namespace {

// Builds SMS-SUBMIT PDUs as upper-case hex text and reads user data headers. BuildSubmitPdu
// encodes and size-checks the user data first, then writes the service-centre field, the first
// octet, a reference from the shared atomic counter, the destination address, PID, DCS and an
// optional validity octet from ParseValidityPeriod and ValidityOctet, and last patches in the user
// data length. ParseUdh stands apart: it turns a hex header into octets and lets the common UDH
// walker pick out the concatenation and port elements.
std::atomic<uint8_t> g_message_reference{0};

// High nibble first: 0xA5 gives "A5".
void AppendHexOctet(std::string& out, unsigned value) {
  out += HexDigit(0, static_cast<uint8_t>(value));
  out += HexDigit(1, static_cast<uint8_t>(value));
}

}  // namespace

// Leading blanks and tabs are skipped, the number saturates at 100000, and only the first
// character after the digits is looked at, so "2days" is 2 days while "2 d" fails.
bool ParseValidityPeriod(std::string_view text, unsigned& days, unsigned& hours,
                         unsigned& minutes) {
  days = hours = minutes = 0;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  unsigned long number = 0;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    number = std::min<unsigned long>(number * 10 + static_cast<unsigned>(text[i] - '0'), 100000);
    ++i;
    ++digits;
  }
  if (digits == 0 || number == 0 || i >= text.size()) return false;
  switch (text[i]) {
    case 'd': case 'D': days = static_cast<unsigned>(number); return true;
    case 'h': case 'H': hours = static_cast<unsigned>(number); return true;
    case 'm': case 'M': minutes = static_cast<unsigned>(number); return true;
    default: return false;
  }
}

// Worked values: 2 days give 168 and 31 days are capped to 196; 12 hours give 143, 24 hours 167, 5
// hours 60; 90 minutes give 18 and 1 minute 1. Days win over hours, and hours over minutes.
uint8_t ValidityOctet(unsigned days, unsigned hours, unsigned minutes) {
  if (days != 0) return static_cast<uint8_t>(std::min(days, 30u) + 166);
  if (hours >= 12) return static_cast<uint8_t>((std::min(hours, 24u) - 12) * 2 + 143);
  if (hours != 0) return static_cast<uint8_t>(hours * 12);
  return static_cast<uint8_t>((std::min(minutes, 720u) + 4) / 5);
}

// E.g. "+4412" gives "04" "91" "4421" and "123" gives "03" "81" "21F3". The count octet is capped
// at 255, but every digit is still written.
std::string EncodeSemiOctetAddress(std::string_view number) {
  std::string out;
  std::string_view digits = number;
  const char* type = "81";
  if (!digits.empty() && digits[0] == '+') {
    digits.remove_prefix(1);
    type = "91";
  } else if (digits.empty()) {
    return "00";
  }
  AppendHexOctet(out, static_cast<unsigned>(std::min<size_t>(digits.size(), 255)));
  out += type;
  for (size_t i = 0; i < digits.size(); i += 2) {
    if (i + 1 < digits.size()) {
      out += digits[i + 1];
      out += digits[i];
    } else {
      out += 'F';
      out += digits[i];
    }
  }
  return out;
}

char HexDigit(int selector, uint8_t value) {
  return common::HexDigitChar(selector == 0 ? (value >> 4) : (value & 0x0F));
}

std::string BytesToHex(const uint8_t* bytes, size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) AppendHexOctet(out, bytes[i]);
  return out;
}

// The counter starts at 0, so the first reference is 1. A failed compare_exchange_weak reloads
// current, so concurrent callers each step from a fresh value, and 255 wraps to 1.
uint8_t NextMessageReference() {
  uint8_t current = g_message_reference.load(std::memory_order_relaxed);
  uint8_t next;
  do {
    next = static_cast<uint8_t>(current + 1);
    if (next == 0) next = 1;
  } while (!g_message_reference.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

// E.g. 41 makes the next reference 42; 255 makes it 1.
void SetMessageReferenceCounter(uint8_t value) { g_message_reference.store(value); }

PduStatus BuildSubmitPdu(const SubmitRequest& request, std::string& pdu,
                         unsigned& tpdu_length, std::string* error) {
  pdu.clear();
  tpdu_length = 0;
  // Whether the DCS is the GSM default alphabet decides both how a text is encoded and whether the
  // length octet counts septets or octets.
  const bool gsm7 = common::IsGSMDefaultAlphabetDCS(request.dcs);

  // The user data first, so that an oversized message is refused before it
  // uses up a message reference.
  std::string user_data;
  size_t septet_count = 0;
  if (request.is_text && gsm7) {
    common::Septets septets = common::Utf8ToGsm(request.user_data, 500);
    septet_count = septets.size();
    if (septet_count > kMaxUserDataSeptets) {
      if (error) *error = "message text is " + std::to_string(septet_count) +
                          " septets long; one SMS holds at most 160";
      return PduStatus::kUserDataTooLong;
    }
    user_data = common::PackSeptetsHex(septets, 0);
  } else if (request.is_text && common::IsUCS2DCS(request.dcs)) {
    // A text is held as UTF-8 whatever its coding; UCS-2 wants its UTF-16
    // code values (surrogate pairs beyond the BMP), two octets each.
    // The octet limit below refuses more than 70 of them.
    user_data = common::Utf8ToUCS2Hex(request.user_data);
  } else if (request.is_text) {
    // Under any other coding each UTF-8 byte of the text becomes one octet.
    for (unsigned char c : request.user_data) AppendHexOctet(user_data, c);
  } else {
    user_data = request.user_data;
  }
  // Packed GSM text of 160 septets is 140 octets, so it passes this check too.
  const size_t octets = user_data.size() / 2;
  if (octets > kMaxUserDataOctets) {
    if (error) *error = "user data is " + std::to_string(octets) +
                        " octets long; one SMS holds at most 140";
    return PduStatus::kUserDataTooLong;
  }

  unsigned days, hours, minutes;
  const bool has_validity = ParseValidityPeriod(request.validity, days, hours, minutes);

  if (!request.omit_smsc) {
    std::string sc = EncodeSemiOctetAddress(request.smsc);
    // EncodeSemiOctetAddress leads with a digit count, but this field's length counts the octets
    // after it: "+4412345" gives "0791442143F5", six octets, so the lead becomes "05". An empty
    // centre stays "00".
    if (sc.size() > 2) {
      unsigned follow = static_cast<unsigned>(sc.size() / 2 - 1);
      sc[0] = HexDigit(0, static_cast<uint8_t>(follow));
      sc[1] = HexDigit(1, static_cast<uint8_t>(follow));
    }
    pdu += sc;
  }
  const size_t smsc_length = pdu.size();

  // First octet: 0x01 SMS-SUBMIT, 0x40 header present, 0x20 status report requested, 0x10 relative
  // validity, 0x80 reply path.
  unsigned first = 0x01;
  if (request.has_udh) first |= 0x40;
  if (request.status_report) first |= 0x20;
  if (has_validity) first |= 0x10;
  if (request.reply_path) first |= 0x80;
  AppendHexOctet(pdu, first);
  AppendHexOctet(pdu, request.zero_reference ? 0 : NextMessageReference());
  pdu += EncodeSemiOctetAddress(request.destination);
  AppendHexOctet(pdu, request.pid);
  AppendHexOctet(pdu, request.dcs);
  if (has_validity) AppendHexOctet(pdu, ValidityOctet(days, hours, minutes));
  const size_t length_at = pdu.size();
  // Placeholder for the user data length, overwritten once the length is known.
  pdu += "00";
  pdu += user_data;

  size_t length;
  // Under a 7-bit coding the length counts septets, else octets. Hex user data under a 7-bit
  // coding is taken as packed septets: n octets give n*8/7, e.g. 14 octets give 16.
  if (request.is_text && gsm7) {
    length = septet_count;
  } else {
    size_t n = user_data.size() / 2;
    if (n == 0 || !gsm7) {
      length = n;
    } else {
      size_t pos = 0;
      const size_t header_length = common::HexPairToByte(user_data, pos);
      // E.g. a header starting "05" alone is 6 octets: 6 % 7 is 6, so a zero octet is added, and 7
      // octets give 8 septets.
      if (request.has_udh && n == header_length + 1) {
        // The header alone: the septet count must reach past its last bit.
        if (n % 7 > 1) {
          pdu += "00";
          ++n;
        }
        length = n * 8 / 7;
      } else {
        length = n * 8 / 7;
        // A last septet of 0 in a full group of eight is fill, not an "@".
        const std::string_view last = std::string_view(user_data).substr(user_data.size() - 2);
        // E.g. 7 octets ending in "00" give 7 septets, not 8.
        if (length != 0 && length % 8 == 0 && (last == "00" || last == "01")) --length;
      }
    }
  }
  pdu[length_at] = HexDigit(0, static_cast<uint8_t>(length));
  pdu[length_at + 1] = HexDigit(1, static_cast<uint8_t>(length));
  // The TPDU length, in octets, leaves out the service-centre field.
  tpdu_length = static_cast<unsigned>((pdu.size() - smsc_length) / 2);
  return PduStatus::kOk;
}

bool ParseUdh(std::string_view header_hex, UdhInfo& info) {
  info = UdhInfo{};
  if (header_hex.empty()) return false;
  auto nibble = [&](size_t at, bool& ok) -> unsigned {
    if (at < header_hex.size() && common::IsHexDigit(header_hex[at])) {
      return common::HexDigitValue(header_hex[at]);
    }
    ok = false;
    return 0;
  };
  bool ok = true;
  unsigned header_length = nibble(0, ok) << 4;
  if (!ok) return false;
  header_length |= nibble(1, ok);
  // A length octet of 0xFF reads as 149.
  header_length = std::min(header_length, 149u);

  std::vector<uint8_t> octets(header_length, 0);
  size_t at = 2;
  for (unsigned i = 0; i < header_length; ++i, at += 2) {
    bool high_ok = true;
    unsigned high = nibble(at, high_ok);
    // A bad high nibble ends the reading; a bad low nibble still stores the octet with its low
    // nibble 0, then ends it.
    if (!high_ok) break;
    bool low_ok = true;
    unsigned low = nibble(at + 1, low_ok);
    octets[i] = static_cast<uint8_t>(high << 4 | low);
    if (!low_ok) break;
  }

  // Octets the text lacks were left 0 above and read as 0; so are those of
  // an element running past the header's end.
  common::UdhFields fields;
  common::WalkUdhElements(octets.data(), octets.size(), [&](const common::UdhElement& element) {
    common::ReadUdhElement(element, common::UdhLengthRule::kAtLeast, fields);
    return true;
  });
  info.reference = static_cast<uint8_t>(fields.reference & 0xFF);
  info.total = fields.total;
  info.sequence = fields.sequence;
  info.destination_port = fields.destination_port;
  info.originator_port = fields.source_port;
  // A header without concatenation returns false even when it carries ports, though info still
  // holds them.
  return info.total != 0 && info.sequence != 0;
}

}  // namespace gw::modem
