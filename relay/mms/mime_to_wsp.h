// A MIME entity (its header lines and body) as the three pieces of an
// MMS's content: the encoded WSP content type, the WSP part headers and the
// body (for a multipart: the part count and the entries). Used by the MM7
// server for a request's content part.
//
// Bounded: multiparts nest at most kMaxMimeDepth levels (deeper entities
// are kept as opaque application/octet-stream data), a level keeps at most
// kMaxMimeParts parts (the rest is dropped with a log line), a
// Content-Length header may only shorten a part, and every size is checked
// against common::kMaxMmsPduBytes before it is written as a uintvar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/mms/content_policy.h"

namespace relay {

struct WspEntity {
  std::vector<uint8_t> content_type;  // a Content-type value
  std::vector<uint8_t> headers;       // WSP part headers
  std::vector<uint8_t> body;          // data, or part count and entries
  size_t part_count = 0;              // 0 for a single part
};

struct MimeToWspOptions {
  // Added to the top-level content type as "Application-ID" and
  // "Reply-To-Application-ID" when not empty and not already given.
  std::string application_id;
  std::string reply_application_id;
  std::function<uint32_t()> next_random_id;   // names of unnamed single parts
  ContentTypeFiles files;                     // extensions of those names
  std::function<void(const std::string&)> trace;  // console lines; none when empty
};

// False only when the result would pass common::kMaxMmsPduBytes.
bool ParseMimeMultipart(std::string_view entity, const MimeToWspOptions& options, WspEntity& out);

}  // namespace relay
