// WSP (WAP-230) binary headers for WAP push: header lines written as text
// ("Name: value") turned into their binary form, and the small value
// encoders that the push builder and the web submission server use for
// content types and the From and Subject of composed MMS messages.
//
// Pure functions: every encoder appends to the caller's byte vector, which
// grows as needed; no files, no shared state, callable from any thread.
// Headers that cannot be encoded soundly are left out and logged through
// common/strings/log.h under the tag "WspEncodeHeaders".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace gw {

// The encoding version of WSP 1.3, the first with the Content-Range header
// 0xBE and the unknown entity length "*"; push PDUs are built at this one.
inline constexpr int kWspEncodingVersion13 = 3;
// Text kept of an X-WAP-Application-ID value and of a Basic realm: what the
// pushes and challenges of the field have always been cut to.
inline constexpr size_t kMaxApplicationIdText = 499;
inline constexpr size_t kMaxRealmText = 249;

// uintvar (127 is 7F, 128 is 81 00).
void WspEncodeUintvar(uint32_t value, std::vector<uint8_t>& out);
// Long-integer: a length octet, then the value big-endian without leading
// zero octets; 0 is 01 00.
void WspEncodeLongInteger(uint32_t value, std::vector<uint8_t>& out);
// Integer-value: a Short-integer (value | 0x80) below 128, else a
// Long-integer.
void WspEncodeInteger(uint32_t value, std::vector<uint8_t>& out);
// Encoded-string-value. A text without bytes from 0x80 is the text and a NUL.
// Any other text, and one starting with a control byte (which would read as
// a length), is taken as UTF-8: a Value-length (one octet up to 30, else
// 0x1F and a uintvar), the charset octet 0xEA, the text and a NUL. Either
// text is quoted with 0x7F when its first byte is from 0x7F. The text ends
// at its first NUL, if it holds one.
void WspEncodeStringValue(std::string_view text, std::vector<uint8_t>& out);

// Appends the binary form of every header line of `text`.
//
// Lines end at a CR or an LF, each of which ends one; bytes 1 to 32 at the
// start of a line are skipped (so CR LF pairs and empty lines vanish). The
// text ends at its first NUL. A line is matched by the start of its name,
// without regard to case, in this order (the value is what follows the
// name, its colon and any bytes 1 to 32):
//
//   WWW-Authenticate: AD    Proxy-Authenticate: A0   Basic challenges only:
//       octet, Value-length, 80, realm (Realm="x" or the text), NUL
//   Date: 92   Expires: 94   If-Modified-Since: 97   Last-modified: 9D
//       octet and the seconds of ParseHttpDate as a Long-integer
//   Cache-Control: 88 and the first directive only: max-age=, max-stale=,
//       min-fresh=, s-maxage= (Value-length, 82/83/84/8B, Integer-value),
//       no-cache 80, no-store 81, only-if-cached 85, public 86,
//       private 87, no-transform 88, must-revalidate 89
//   Pragma: 9F 80 for no-cache
//   Content-base: 8A   ETag: 93   Referer: A4   Location: 9C
//   X-WAP-Content-URI: B0   X-WAP-Inititator-URI: B1 (this spelling only)
//       octet and the value as a Text-string
//   Content-Range: "bytes first-last/length": BE (version above 2, else 90),
//       Value-length, first as uintvar, length as uintvar or 80 for "*"
//   Accept-ranges: 84 81 for bytes
//   Set-Cookie:  text form (below)
//   X-WAP-Application-ID: AF and a well-known id ("x-wap-application:mms.ua"
//       is 84), a number (decimal or "0x" hex) as an Integer-value, else a
//       Text-string
//   Push-Flag: B4 and the number 0 to 127 as a Short-integer
//   J-, A-, X-  text form
//   Content-type: nothing; the caller encodes the content type
//
// A line matching no name that is all hexadecimal digits is copied as
// octets ("AF84" is AF 84; a last unpaired digit is dropped, "Bad" is BA),
// so callers can pass pre-encoded headers. Any other line goes in text form:
// the name (trailing blanks removed), a NUL, the value (after the colon and
// any bytes 1 to 32), a NUL; a line
// without a colon, or whose name is empty or holds bytes outside 0x21 to
// 0x7E (they would read as a binary field), writes nothing.
//
// Every text value whose first byte is from 0x80 gets the 0x7F quote (and
// one whose first byte is 0x7F, which decoders would drop as the quote). A
// header whose value the names above know but which cannot be written as
// they say (an unknown directive, a Digest challenge, an unreadable range)
// writes nothing; one whose number does not fit (Push-Flag above 127, a
// number past 32 bits, "*" below version 3) writes nothing and is logged.
void WspEncodeHeaders(std::string_view text, std::vector<uint8_t>& out,
                      int encoding_version = kWspEncodingVersion13);

}  // namespace gw
