// The SMS-SUBMIT PDU that a modem in PDU mode sends after "AT+CMGS=<n>",
// written as upper-case hexadecimal text, and the small routines around it:
// validity texts, semi-octet addresses, hexadecimal digits and the reader of
// a user data header's concatenation and port elements. Pure code: no I/O,
// no settings; the only shared state is the message reference counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gw::modem {

// The most user data one SMS carries.
inline constexpr size_t kMaxUserDataSeptets = 160;
inline constexpr size_t kMaxUserDataOctets = 140;

// "2d", "12h", "90m": true and exactly one output non-zero; false (all 0)
// for no digits, a zero count, or any other character after the digits.
bool ParseValidityPeriod(std::string_view text, unsigned& days, unsigned& hours,
                         unsigned& minutes);

// The relative validity-period octet of a parsed period. Days above 30 are
// 30; hours above 24 are 24 and minutes above 720 are 720, beyond which the
// formulas would leave their ranges.
uint8_t ValidityOctet(unsigned days, unsigned hours, unsigned minutes);

// An address field: digit count, type ("91" with a leading "+", else "81")
// and the characters in swapped pairs ("F" pads an odd count); an empty
// number gives "00" alone. Characters are placed as they stand: pass digits.
std::string EncodeSemiOctetAddress(std::string_view number);

// The upper-case hex digit of value's high nibble (selector 0) or low
// nibble (any other selector).
char HexDigit(int selector, uint8_t value);

// Each byte as two upper-case hex digits.
std::string BytesToHex(const uint8_t* bytes, size_t count);

// The next message reference: 1, 2, ... 255, 1, ... (never 0). Safe from
// any thread; each caller gets its own value.
uint8_t NextMessageReference();
// Sets the counter so that the next reference is after `value` (tests).
void SetMessageReferenceCounter(uint8_t value);

// One message to submit.
struct SubmitRequest {
  std::string destination;  // normalised: optional "+" and digits
  std::string smsc;         // service centre; "" writes the field "00"
  uint8_t pid = 0;
  uint8_t dcs = 0;
  // Message text (UTF-8) when is_text, else hexadecimal octets (the header,
  // when has_udh, followed by the data). A text goes in the GSM alphabet
  // under a 7-bit coding, as UTF-16 code values under a UCS-2 coding, and
  // byte for byte under any other.
  std::string user_data;
  bool has_udh = false;
  bool reply_path = false;       // ReplyRequested
  bool status_report = false;    // ReceiptRequested
  bool is_text = true;
  std::string validity;          // "2d", "12h", "90m" or "" (none)
  bool omit_smsc = false;        // ExcludeSMSC: no service-centre field at all
  bool zero_reference = false;   // TestZeroMR: reference 0, counter untouched
};

enum class PduStatus {
  kOk,
  kUserDataTooLong,  // more than 160 septets / 140 octets: a final error
};

// Builds the PDU text and the TPDU length (octets after the service-centre
// field, the number "AT+CMGS=" takes). On kUserDataTooLong, pdu is empty,
// *error says why and the message reference is not used up.
PduStatus BuildSubmitPdu(const SubmitRequest& request, std::string& pdu,
                         unsigned& tpdu_length, std::string* error = nullptr);

// The elements of a user data header that the gateway acts on.
struct UdhInfo {
  uint8_t reference = 0;   // concatenation reference (low octet of a 16-bit one)
  uint8_t total = 0;
  uint8_t sequence = 0;
  uint16_t destination_port = 0;
  uint16_t originator_port = 0;
};

// Reads a header given as hexadecimal text (its length octet first): 8- and
// 16-bit concatenation, 16-bit application ports; every other element is
// skipped and a later element overwrites an earlier one of its kind. The
// length octet is capped at 149; octets the text lacks read as 0, a non-hex
// character ends the text. True when total and sequence are both non-zero.
bool ParseUdh(std::string_view header_hex, UdhInfo& info);

}  // namespace gw::modem
