// The MMS compiler's encoder: reads the text header file that the gateway's
// web form, its inbound decoder, the relay's decoder and its mail router
// write (header lines "Name: value" plus "X-ZintMMS-Content-*" part lines)
// and builds the binary MMS PDU (WSP header fields, then a WSP multipart
// body) that handsets and relays read. Pure: header-file text and part bytes
// in, PDU bytes out; reads and writes no files (programs/tamblo does that,
// the relay and the gateway's push code link this directly).
//
// Dialect accepted:
// - Header names in any case, with or without the "X-Mms-" prefix
//   ("X-MMS-Message-type", "Message-type" and "message-TYPE" are one field);
//   "Read-Reply" and "Read-Report" both name the read-report field; "D-To"
//   and "D-Cc" count as To and Cc.
// - Values as the decoders print them: names of enumerations in any case,
//   dates as HTTP or mail dates (or seconds since 1970), relative times
//   (Expiry, Delivery-time, Reply-Charging-Deadline) as seconds,
//   "MMS-version" as "1.2", "1" or "Auto".
// - RFC 2047 encoded words ("=?charset?Q?...?=", "=?charset?B?...?=") in
//   address and text values; a value in one known charset keeps it, several
//   charsets are joined as UTF-8. Raw bytes of 0x80 and above are UTF-8.
// - Continuation lines (starting with a blank) extend the previous line;
//   empty lines and lines without a colon are ignored. CR, LF, NUL and other
//   control characters (ESC kept) never reach the PDU.
// - Part lines: "X-ZintMMS-Content-Location: <dir>/<file>[;<type>][;p=v]...",
//   "\" accepted for "/"; a line without a type takes it from the file's
//   extension. "X-ZintMMS-Content-ID: <id>" and "X-ZintMMS-Content-Header:
//   Name: value" apply to the part line before them.
// - Other names: other "X-ZintMMS-" lines are ours and dropped, and so are
//   mail transport headers (Received, Return-Path, MIME-Version,
//   Content-Transfer-Encoding, Delivered-To); anything else becomes an
//   application header of the PDU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Limits on what a header file may ask for. The PDU limit keeps every
// length within a uintvar and a part file within what a handset could take.
inline constexpr size_t kMaxMmsHeaderFileBytes = 1 << 20;
inline constexpr size_t kMaxMmsParts = 1000;
inline constexpr size_t kMaxMmsPduBytes = 64 << 20;

// One body part as its header-file lines describe it.
struct MmsPartLine {
  std::string location;      // the line's value as written, control characters removed
  std::string relative_path; // checked path below the header file's directory, "/"-separated
  std::string file_name;     // last component of relative_path: the part's Content-Location
  std::string content_type;  // media type, empty when the line had none
  std::vector<std::pair<std::string, std::string>> parameters;  // "charset", "name", ...
  std::string content_id;    // without angle brackets; empty for none
  std::vector<std::pair<std::string, std::string>> extra_headers;  // "X-" headers
};

struct MmsHeaderLine {
  std::string name;
  std::string value;
};

// A header file read into lines: the message's header lines in file order
// (continuations joined, part lines taken out) and its parts in order.
struct MmsHeaderFile {
  std::vector<MmsHeaderLine> headers;
  std::vector<MmsPartLine> parts;
};

// The WSP writers of the encoder, for every builder of PDUs and multipart
// bodies (one content-type writer for the whole program).
// A content-type parameter; the well-known names (charset, name, filename,
// type, start) in lower case are written with their codes (a charset only
// when it has a MIBenum), any other token name untyped as name and text.
struct MmsContentParameter {
  std::string name;
  std::string value;
};
// A Text-string: the text and a NUL, quoted when it starts at 0x80 or above.
void AppendMmsTextString(std::string_view text, std::vector<uint8_t>& out);
// A Content-type value: a type without parameters alone (a Short-integer
// when well-known, else its text); with parameters, in the general form.
void AppendMmsContentType(std::string_view media, const std::vector<MmsContentParameter>& params,
                          std::vector<uint8_t>& out);

enum class MmsEncodeStatus {
  Ok,
  TooLarge,        // header file, a line, the part count or the PDU past its limit
  BadPartPath,     // a part line names an absolute path, "..", or no file
  UnknownMessageType,
  MissingPartData, // EncodeMms got fewer part contents than the file has parts
};

// A one-line reason for a status, for a program's stderr.
const char* MmsEncodeStatusText(MmsEncodeStatus status);

// Splits header-file text into header lines and part lines. A part path is
// made relative: "\" becomes "/", empty and "." components drop out; a path
// that begins with "/" or a drive letter, holds "..", or names no file gives
// BadPartPath (part files never come from outside the header file's
// directory tree). More than kMaxMmsParts parts, or text past
// kMaxMmsHeaderFileBytes, gives TooLarge.
MmsEncodeStatus ParseMmsHeaderFile(std::string_view text, MmsHeaderFile& out);

// True when the file's message type carries a body (m-send-req,
// m-retrieve-conf, m-mbox-upload-req, m-mbox-descr; no Message-type line
// counts as m-retrieve-conf). Only these types read their part files.
bool MmsHeaderFileHasBody(const MmsHeaderFile& file);

// The media type for a file name by its extension (case-insensitive), from a
// small built-in table of the types MMS content uses; empty when unknown.
std::string MmsContentTypeForFileName(std::string_view file_name);

struct MmsEncodeOptions {
  // Seconds since 1970 for the Date that m-retrieve-conf, m-delivery-ind and
  // m-read-orig-ind must carry when the file gives none; negative: add none.
  int64_t now = -1;
  // Asked for an extension (with its dot, lower case) the built-in table
  // lacks; may be empty. An unknown type is "application/octet-stream".
  std::function<std::string(std::string_view extension)> type_for_extension;
};

// Builds the PDU. part_data[i] holds the bytes of file.parts[i] (ignored and
// may be empty for message types without a body). Fields come in the order
// Message-type, Transaction-id, MMS-version, then the file's order, then
// Content-type; a field whose value cannot be read is left out, and of a
// field that may stand once only the first line counts. No Message-type line
// means m-retrieve-conf. "Auto" or no version is 1.2, or 1.3 when a field
// of 1.3 is present.
MmsEncodeStatus EncodeMms(const MmsHeaderFile& file, const std::vector<std::vector<uint8_t>>& part_data,
                          const MmsEncodeOptions& options, std::vector<uint8_t>& pdu);

// Seconds since 1970 of an HTTP or mail date ("Fri, 13 Feb 2009 23:31:30
// GMT", "13 Feb 2009 23:31:30 +0100", weekday optional) or of a plain
// decimal number. False when the text is neither. Stricter than
// ParseHttpDate on purpose: mail dates carry their zone as +hhmm, and a
// Date line that is no date leaves the field out rather than stamping some
// other time into the message.
bool ParseMmsDate(std::string_view text, int64_t& seconds);

// Decodes RFC 2047 encoded words in a header value. On return charset is the
// MIBenum of the text's bytes: that of the encoded words when they all share
// one charset the WSP table knows and the rest is ASCII, else 106 (UTF-8,
// with the words converted), or 0 for plain ASCII without encoded words.
void DecodeEncodedWords(std::string_view value, std::string& text, uint32_t& charset);

}  // namespace common
