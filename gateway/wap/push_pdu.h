// The WAP push PDU builder: connectionless WSP Push PDUs (transaction id,
// PDU type 06, headers length, content type, headers, body) for the web
// submission server's push kinds.
//
// CreateWAPPushBinary builds a whole PDU from client content (hex, an XML
// document compiled to WBXML, or raw text), extra header lines, an
// application id and optional OTA security (SEC and MAC content-type
// parameters, the MAC from brindo). BuildWapPushHeaders appends, as hex
// text, the headers of a push whose body the caller writes itself (SI, SL).
//
// No files are written; the [ORVIK] push settings come from the gateway's
// settings record and the OMA compiler reads its own from ORVIK.INI. Both
// are callable from any number of web connection threads at once; neither
// blocks. Debug-log lines go under the tag "CreateWAPPushBinary".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// Capacity used when the caller gives 0.
inline constexpr size_t kDefaultPushCapacity = 1000;
// What the advanced push of the web submission server passes.
inline constexpr size_t kAdvancedPushCapacity = 32768;
// Characters of the content type text that are read.
inline constexpr size_t kMaxPushContentTypeText = 499;
// Characters kept of a BuildWapPushHeaders initiator URI and push flag.
inline constexpr size_t kMaxInitiatorUriText = 249;
inline constexpr size_t kMaxPushFlagText = 49;
// Digits of an IMSI that a network PIN may carry.
inline constexpr size_t kMaxImsiDigits = 15;

enum class PushContentEncoding {
  kText,  // the content as it stands
  kHex,   // pairs of hex digits; every other character is skipped
  kXml,   // a document compiled to WBXML by its root element
  kBinary,  // the content as it stands, NUL bytes included (a ready-made body)
};

struct WapPushRequest {
  // Media type, optionally followed by ";" and parameters (charset, type,
  // name, filename, start, SEC (NETWPIN, USERPIN, USERNETWPIN, USERPINMAC)
  // and MAC as the well-known security parameters, or any name=value). Only the first 499
  // characters are read. A textual XML type is replaced by its WBXML
  // counterpart when the document is compiled.
  std::string_view content_type;
  // The body; read up to its first NUL, except with kBinary.
  std::string_view content;
  PushContentEncoding encoding = PushContentEncoding::kText;
  // X-WAP-Application-ID value; empty for none. CR, LF and NUL are removed
  // from it before it becomes a header line.
  std::string_view application_id;
  // Further "Name: value" lines, separated by CR and/or LF; empty for none.
  std::string_view headers;
  // OTA security: empty pin for none. pin_type "NETWPIN" or "USERNETWPIN"
  // (any case) makes the pin an IMSI of 1 to 15 digits, optionally followed
  // by ":" and a user PIN; any other pin_type makes it a user PIN.
  std::string_view pin;
  std::string_view pin_type;
  // Largest PDU accepted, in bytes; 0 means kDefaultPushCapacity.
  size_t capacity = 0;
  // The request's transaction id (it is also the concatenation reference of
  // the segments); when absent the next NextTimeId is taken.
  std::optional<uint8_t> transaction_id;
};

// Builds the push PDU of `request` into `pdu` (replacing what it held) and
// returns true. On failure returns false with `pdu` empty and `error` set to
// the text for the client: "XML Content Not Recognised" (no root marker, or
// the chosen compiler wrote nothing), "Push data is too large (%u + %u + %u
// > %u)" (prefix, headers, body, capacity; checked before anything is
// written), an invalid content type, an IMSI that is not 1 to 15 digits, or
// a MAC that could not be computed.
bool CreateWAPPushBinary(const WapPushRequest& request, std::vector<uint8_t>& pdu,
                         std::string& error);

// Appends to `hex` (which holds the transaction id and "06") the headers of
// a push as upper-case hex pairs: the headers length as a uintvar, the
// content type hex as given (e.g. "AE", "03AE81EA", "B0"), then a Date
// header (92, the time as a Long-integer) when [ORVIK] WAPPushIncludeDate is
// true, X-Wap-Initiator-URI (B1, the text, 00) when `initiator_uri` or else
// [ORVIK] WAPPushInitiatorURI is not empty, and Push-Flag (B4 and the flag
// octet) when `push_flag` or else [ORVIK] WAPPushFlag is not empty. The flag
// octet: one hex digit d gives 8d, two hex digits their value | 0x80, any
// other flag 80. The URI ends at a NUL and is cut to 249 characters.
void BuildWapPushHeaders(std::string& hex, std::string_view content_type_hex,
                         std::string_view initiator_uri, std::string_view push_flag);

// The content-type value of a signed provisioning document as hex: the
// length quote 1F, the value length as a uintvar, media_hex (the media type
// as the caller encodes it, charset included), then SEC (91 and the method:
// 80 NETWPIN, 81 USERPIN, 82 USERNETWPIN) and MAC (92, the 40 characters of
// brindo's HMAC-SHA1 over body, 00). pin and pin_type as in WapPushRequest;
// a network PIN logs "Encoded IMSI is ..." (the key octets) to the debug
// log. False with error for an IMSI that is not 1 to 15 digits or a MAC that
// could not be computed.
bool SignedContentTypeHex(std::string_view media_hex, std::string_view pin,
                          std::string_view pin_type, const std::vector<uint8_t>& body,
                          std::string& hex, std::string& error);

}  // namespace gw
