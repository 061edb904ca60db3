// WAP push over SMS and the push proxy gateway, as both programs hand it on:
// the cut of a push PDU (upper-case hex pairs) into binary SMS segments
// behind the WAP push port header, the text of a push proxy gateway job,
// the push that carries an MMS notification, and the reading of a received
// push. Pure functions; no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The port header of a push that fits one SMS: ports 2948 and 9200.
inline constexpr char kWapPushUdh[] = "0605040B8423F0";
// Hex characters of a push that still goes as one SMS (133 octets).
inline constexpr size_t kMaxSinglePushHex = 266;
inline constexpr uint16_t kWapPushSourcePort = 9200;
inline constexpr uint16_t kWapPushDestinationPort = 2948;
// A concatenation header counts its segments in one octet.
inline constexpr size_t kMaxConcatSegments = 255;
inline constexpr char kMmsContentType[] = "application/vnd.wap.mms-message";
inline constexpr char kMmsApplicationId[] = "x-wap-application:mms.ua";

// The concatenation element without a header's length octet:
// "0003RRCCNN" or, 16-bit, "0804RRRRCCNN".
std::string ConcatElement(uint8_t reference, size_t count, size_t number, bool bits16);
// The concatenation header of one segment with its length octet:
// "050003RRCCNN" or, 16-bit, "060804RRRRCCNN".
std::string ConcatUdh(uint8_t reference, size_t count, size_t number, bool concat_ref_16bit);

// The application ports a push is addressed to over SMS.
struct PushPorts {
  uint16_t destination = kWapPushDestinationPort;
  uint16_t source = kWapPushSourcePort;
};

struct PushSplitSettings {
  PushPorts ports;
  bool send_long_as_is = false;   // SendLongMessagesAsIs: always one SMS, never cut
  bool concat_ref_16bit = false;  // ConcatRef16Bit
  uint8_t dcs = 0xF5;             // BinaryDCS
};

// One binary SMS of a push: hex data and its user data header.
struct PushSegment {
  std::string data;
  std::string udh;
};

// The SMS segments of the push hex text: one behind the port header ("06",
// "0504" and the ports) when it fits or the settings say so, else slices of
// 256 hex characters (254 with a 16-bit reference) each behind the port
// element followed by a concatenation element with reference, count and
// number. False, with out empty, when more than 255 segments would be needed.
bool SplitPushHex(std::string_view hex, uint8_t reference, const PushSplitSettings& settings,
                  std::vector<PushSegment>& out);

// The text of a WapPushJob file. The Data line is always written whole: the
// relay's reader must take the whole line, however long.
std::string WapPushJobText(std::string_view recipient, std::string_view content_type,
                           std::string_view application_id, std::string_view body_hex);

// The hex text of octets, "%02X" each.
std::string PushHex(const std::vector<uint8_t>& octets);

// The push of an MMS notification, upper-case hex: transaction id, 06 and
// the push headers (content type as text when text_content_type, else the
// well-known code; application id mms.ua), then the notification.
// body_hex_offset receives where the notification starts in the hex.
std::string MmsNotificationPushHex(uint8_t transaction_id, bool text_content_type,
                                   const std::vector<uint8_t>& notification,
                                   size_t& body_hex_offset);

// The octet of a Push-Flag header: one hex digit d gives 8d, two hex digits
// their value | 0x80, any other flag 80.
uint8_t PushFlagOctet(std::string_view flag);

// Appends to hex (which holds the transaction id and "06") the headers of a
// push as upper-case hex pairs: the headers length as a uintvar, the header
// octets given as hex (content type first, then any further headers), then a
// Date header (92, the time as a Long-integer) when include_date, an
// X-Wap-Initiator-URI (B1, the text, 00) when initiator_uri is not empty, and
// a Push-Flag (B4 and PushFlagOctet) when push_flag is not empty. The URI is
// taken up to a NUL. Both programs write their push headers with it, so the
// same settings give the same octets.
void AppendPushHeadersHex(std::string& hex, std::string_view header_octets_hex,
                          std::string_view initiator_uri, std::string_view push_flag,
                          bool include_date);
// What a Service Indication says. Dates are the packed octets of their
// digits (the WBXML date-time form); empty ones are left out.
struct ServiceIndication {
  std::string url;  // href: http:// and https://, with or without www., become tokens
  std::string text;  // UTF-8, inline
  std::string id;    // si-id; empty: none
  int action = -1;   // the attribute start token of the action; -1: none
  std::string expires;
  std::string created;
};
// The WBXML document of an SI (version 1.2, public id 05, UTF-8), upper-case
// hex: "02056A0045C6", the href, id, action, dates, "0103", the text, "000101".
std::string ServiceIndicationHex(const ServiceIndication& si);
// The href attribute of an SI (sl false) or SL: the start token of the
// URL's known beginning, then the rest as an inline string.
void AppendPushHref(std::string& hex, std::string_view url, bool sl);

// What a received WAP push PDU carries.
struct WapPush {
  std::string content_type;  // empty when the headers do not name one readably
  std::vector<uint8_t> body;
};
enum class WapPushDecode {
  Ok,
  NotPush,    // shorter than 3 octets, or the PDU type is not 06
  NoHeaders,  // the headers length does not fit, or leaves no room past it
};
// Reads a push PDU: transaction id, PDU type 06, a uintvar headers length,
// the headers beginning with the content type (well-known code, text, or
// either behind a value length), then the body.
WapPushDecode DecodeWapPush(const std::vector<uint8_t>& pdu, WapPush& out);

// 8-bit reference for concatenated messages and push transactions, one
// counter per process: the low 8 bits of the time at the first call, then
// +1, wrapping from 255 to 0.
uint8_t NextTimeId();
// Tests only: forget the counter, as a new process would start.
void ResetTimeIdForTest();

}  // namespace common
