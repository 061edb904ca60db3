// Decoding of the PDUs a modem hands over (stored-message listings, +CMT and
// +CDS): SMS-DELIVER to its sender, coding and user data, SMS-STATUS-REPORT
// to its reference, times and status, and the receipt texts made from a
// report. Pure code: the PDU comes from the radio, so every length read from
// it is checked against the octets really there; nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gw::modem {

// Most octets taken from one PDU text; the rest is ignored.
inline constexpr size_t kMaxReceivedPduOctets = 1024;
// Most characters of a decoded address.
inline constexpr size_t kMaxAddressLength = 49;

// A service-centre time stamp of TS 23.040 (7 semi-octet octets).
struct PduTime {
  int year = 0;  // four digits: above 79 is 19xx, else 20xx
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int zone_minutes = 0;  // signed offset from UTC
  // The seven decoded two-digit values as "%02X" each (the key under which
  // a sent message's reference is remembered).
  std::string key;
};

struct DecodeOptions {
  // The modem counts octets, not semi-octets, in alphanumeric addresses.
  bool alpha_sender_bug = false;
  // Recognise a status report that comes without its service-centre field.
  bool check_status_report = true;
};

struct DecodedPdu {
  enum class Kind {
    kDeliver,        // an SMS-DELIVER with its user data
    kStatusReport,   // an SMS-STATUS-REPORT
    kOtherType,      // a message type the gateway does not take
    kTruncated,      // the PDU ends before its user data (or its status)
    kEmpty,          // no hexadecimal octets at all
  };
  Kind kind = Kind::kEmpty;
  unsigned smsc_length = 0;   // the service-centre length octet
  std::string smsc;           // "+" in front for international numbers
  bool smsc_dropped = false;  // a report without service-centre field
  uint8_t first_octet = 0;
  uint8_t message_type = 0;
  unsigned address_length = 0;  // the address's own length octet
  bool alpha_bug_applied = false;

  // SMS-DELIVER.
  std::string sender;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  unsigned user_data_length = 0;  // as the PDU states it
  bool has_udh = false;
  std::string udh_hex;   // length octet included
  std::string data_hex;  // user data after the header, to the end of the PDU
  bool is_text = false;  // GSM 7-bit without header: text holds it
  std::string text;      // UTF-8

  // SMS-STATUS-REPORT.
  uint8_t reference = 0;
  std::string recipient;
  PduTime submitted;
  PduTime discharged;
  uint8_t status = 0;
};

// Decodes hexadecimal text up to its first non-hex character (at most
// kMaxReceivedPduOctets octets). Never reads past the octets there.
DecodedPdu DecodeReceivedPdu(std::string_view hex, const DecodeOptions& options);

// An optional "+" and at least one digit, digits only.
bool IsValidPhoneNumber(std::string_view number);

// The text of a TP-Status value, "(Delivered)" ... "(Error: Message not Delivered)".
const char* StatusText(uint8_t status);
// 0x00-0x02: delivered (or forwarded).
inline bool IsDeliveredStatus(uint8_t status) { return status <= 2; }
// 0x20-0x3F: the service centre is still trying.
inline bool IsTemporaryStatus(uint8_t status) { return status >= 0x20 && status <= 0x3F; }

// "Report: <recipient> SMSC: <smsc> Submitted: ... Reported: ... Status: XX (text)",
// at most 160 characters and then ending in ")".
std::string ReportText(const DecodedPdu& report);
// "id:<id> sub:001 dlvrd:001 submit date:yymmddhhmm done date:yymmddhhmm
// stat:DELIVRD err:000"; message_id "" writes "unknown".
std::string ReceiptText(const DecodedPdu& report, std::string_view message_id);

}  // namespace gw::modem
