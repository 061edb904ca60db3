// The text form of binary MMS headers, as the relay and the gateway write
// them into a message's header file: one line per PDU header field (octets
// 0x81 to 0xBF and application headers), Content-Type with its parameters,
// and encoded words for text in a charset. Also the WSP content-type
// renderer both programs use for MIME. Pure functions: (pointer, end) in,
// text out; nothing from the PDU reaches a line with CR, LF or another
// control byte in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

inline constexpr size_t kMaxEncodedWordText = 99;
inline constexpr size_t kMaxMediaTypeText = 511;
// Application header names beginning with this are ours: a PDU may not set them.
inline constexpr std::string_view kReservedHeaderPrefix = "X-ZintMMS-";

struct MmsHeaderOptions {
  // "Content-type:" instead of "Content-Type:" (the gateway's spelling).
  bool lower_case_content_type = false;
  // The caller supplies the recipients / the sender: To, Cc, Bcc / From
  // write nothing.
  bool skip_recipients = false;
  bool skip_from = false;
};

struct MmsHeaderText {
  std::vector<std::string> lines;       // in PDU order, without CR LF
  std::vector<std::string> dropped;     // reserved application header names that were dropped
  size_t content_type_end = 0;          // offset just past Content-Type; 0 when not reached
  std::string media_type;               // the message's media type ("" when not reached)
};

// Walks the header fields from pos to the Content-Type field (inclusive) or
// the end. Never reads at or past end.
void RenderMmsHeaders(const uint8_t* pos, const uint8_t* end, const MmsHeaderOptions& options,
                      MmsHeaderText& result);

// A WSP Content-Type value (without its field octet) as a MIME content type:
// the media type and "; name=value" for every known and untyped parameter.
// Values have control bytes blanked. pos moves past the value. media, when
// given, receives the media type alone (at most kMaxMediaTypeText).
std::string RenderWspContentType(const uint8_t*& pos, const uint8_t* end, std::string* media = nullptr);

// "=?" charset "?Q?" text "?=": text cut to kMaxEncodedWordText bytes on a
// character boundary; "=", "?", "_", control bytes other than ESC, and
// bytes 0x80 and above as "=XX"; blanks stay.
std::string EncodeHeaderWord(std::string_view charset, std::string_view text);
// The same word for a mail header that must stay one line (an MM4
// Subject): the whole text, and blanks as "=20" too.
std::string EncodeMailHeaderWord(std::string_view charset, std::string_view text);

// The text with CR, LF and every other control byte (below 0x20, and DEL)
// replaced by a blank, so that it stays inside one header line.
std::string BlankControlBytes(std::string_view text);

}  // namespace common
