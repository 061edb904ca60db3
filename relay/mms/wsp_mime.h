// WSP binary to MIME: a stored message's content type as MIME text, and its
// WSP multipart body as a MIME multipart (MM7 and similar routes) or as
// multipart/form-data with each leaf a "MMSFile[]" file field (HTTP form
// posts). Pure: (pointer, end) in, strings out; progress lines go to a
// callback (the console), never to the debug log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

inline constexpr size_t kMaxMimeParts = 1001;     // parts converted per multipart
inline constexpr size_t kMaxMimeDepth = 8;        // multiparts inside multiparts
inline constexpr size_t kMaxMimeXHeaders = 4096;  // characters of one part's "X-" headers
inline constexpr size_t kMaxFormFileName = 249;

struct MimeOptions {
  bool strict = false;                      // MM7 bodies: see ChooseTransferEncoding
  bool mm7_quoted_printable_ok = false;     // [QUIB] MM7QuotedPrintableOK
  bool mm4_quoted_printable_ok = true;      // [QUIB] MM4QuotedPrintableOK
  std::function<uint32_t()> next_random_id;  // boundaries and form file names; random when empty
  std::function<void(const std::string&)> progress;  // console lines, each ending in CR LF
  std::function<std::string(std::string_view)> extension;  // built-ins when empty
};

struct MimeOutput {
  std::string content_type;  // with its parameters
  std::string headers;       // part header lines, each ending in CR LF
  std::string body;
};

// A binary MMS's content as one WSP multipart entry (uintvar of the
// Content-Type value's length, uintvar of the body's length, the value, the
// body), for DecodeWSPMultipartToMIME. False when the header has no
// Content-Type field with a value (entry untouched).
bool MessageContentEntry(const std::vector<uint8_t>& pdu, std::vector<uint8_t>& entry);

// The MIME content type of a Content-Type field (pos at its field octet).
std::string DecodeWSPContentTypeParameters(const uint8_t* pos, const uint8_t* end);

// One WSP multipart entry (headers length, data length, content type and
// headers, data) at [pos, end) as MIME. A non-empty boundary frames the
// top level. False for a corrupt entry (outputs empty).
bool DecodeWSPMultipartToMIME(const uint8_t* pos, const uint8_t* end, std::string_view boundary,
                              const MimeOptions& options, MimeOutput& out);

// The same as multipart/form-data: leaves become "MMSFile[]" fields, text
// in UCS-2 or a code page arrives as UTF-8, nothing is transfer-encoded.
bool DecodeWSPMultipartToFormData(const uint8_t* pos, const uint8_t* end, std::string_view boundary,
                                  const MimeOptions& options, MimeOutput& out);

// A quoted MIME parameter value: control bytes blanked, '"' and '\' escaped.
std::string QuoteParameter(std::string_view value);

}  // namespace relay
