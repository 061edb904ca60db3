// The content of a queued message as the HTTP and mail routes carry it: the
// PDU's Content-Type value and body repacked as one WSP multipart entry and
// converted to MIME (or to form fields), and the multipart/related body that
// puts a control document (SOAP envelope, PAP document) in front of it.
// Pure: the PDU in, strings out; no files, no settings.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "relay/mms/wsp_mime.h"

namespace relay {

enum class RouteContentResult { Ok, Undecodable, NoMemory };

// How the content is converted.
enum class RouteContentForm {
  Mime,      // DecodeWSPMultipartToMIME, boundary passed only for single level
  FormData,  // DecodeWSPMultipartToFormData, boundary always passed
};

struct RouteContent {
  std::string boundary;  // "---mime-boundary-XXXXXXXX.XXXXXXXX"
  MimeOutput mime;       // content type, part header lines, body
};

// Converts the PDU's content. The boundary is made from two ids of
// next_id (NextRandomId when empty); options.next_random_id is used by the
// conversion itself. Undecodable: the PDU has no Content-Type field, the
// body does not convert or a text came out empty.
RouteContentResult PrepareRouteContent(std::span<const uint8_t> pdu, RouteContentForm form, bool single_level,
                                       const MimeOptions& options, RouteContent& out,
                                       const std::function<uint32_t()>& next_id = {});

// The first part of a multipart/related body: its content type and id.
struct RelatedRoot {
  std::string_view content_type = "text/xml; charset=utf-8";
  std::string_view content_id = "<mm7_msg>";
};

// "--B", the root part (Content-Type, Content-ID, blank line, document,
// CRLF); unless single_level the content part ("--B", "Content-Type:",
// content_headers, the part header lines, CRLF); the MIME body and CRLF;
// unless single_level the closing "--B--" CRLF. With single_level the body
// already frames itself with B (PrepareRouteContent).
std::string PackMultipartRelated(const RouteContent& content, std::string_view document, bool single_level,
                                 const RelatedRoot& root = {},
                                 std::string_view content_headers = "Content-ID: <mms_cid>\r\n");

}  // namespace relay
