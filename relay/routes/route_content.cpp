// Content of queued messages for the HTTP and mail routes.
#include "relay/routes/route_content.h"

#include <cstdio>
#include <new>
#include <vector>

#include "relay/mms/wsp_mime.h"
#include "relay/core/unique_names.h"

namespace relay {

// The three steps run in order: repack the PDU into one WSP multipart entry, build the boundary,
// then convert. The first failing step ends the call.
RouteContentResult PrepareRouteContent(std::span<const uint8_t> pdu, RouteContentForm form, bool single_level,
                                       const MimeOptions& options, RouteContent& out,
                                       const std::function<uint32_t()>& next_id) {
  try {
    // The output is reset first, so no boundary or MIME from an earlier call remains. After a
    // failure, out may still hold this call's boundary.
    out = RouteContent();
    // The message's content as one WSP multipart entry.
    std::vector<uint8_t> entry;
    // The PDU is copied into a vector for MessageContentEntry. If it cannot build the entry, the
    // message counts as Undecodable.
    if (!MessageContentEntry(std::vector<uint8_t>(pdu.begin(), pdu.end()), entry)) {
      return RouteContentResult::Undecodable;
    }

    // Two ids are drawn in this order, first then second. For example, ids 0x1A and 0xFF give
    // "---mime-boundary-0000001A.000000FF" (34 characters), well within the 64-byte buffer.
    uint32_t first = next_id ? next_id() : NextRandomId();
    uint32_t second = next_id ? next_id() : NextRandomId();
    char boundary[64];
    std::snprintf(boundary, sizeof boundary, "---mime-boundary-%08X.%08X", first, second);
    out.boundary = boundary;

    bool converted;
    if (form == RouteContentForm::FormData) {
      converted = DecodeWSPMultipartToFormData(entry.data(), entry.data() + entry.size(), out.boundary, options,
                                               out.mime);
    } else {
      // In the Mime form, the boundary goes to the converter only for single_level, so the body
      // frames itself with it. Otherwise an empty view is passed.
      converted = DecodeWSPMultipartToMIME(entry.data(), entry.data() + entry.size(),
                                           single_level ? std::string_view(out.boundary) : std::string_view(),
                                           options, out.mime);
    }
    // A converter success that still leaves an empty Content-Type or body is also reported as
    // Undecodable.
    if (!converted || out.mime.content_type.empty() || out.mime.body.empty()) {
      return RouteContentResult::Undecodable;
    }
    return RouteContentResult::Ok;
  } catch (const std::bad_alloc&) {
    return RouteContentResult::NoMemory;
  }
}

std::string PackMultipartRelated(const RouteContent& content, std::string_view document, bool single_level,
                                 const RelatedRoot& root, std::string_view content_headers) {
  const std::string& b = content.boundary;
  const MimeOutput& mime = content.mime;
  std::string out;
  // Room for every appended piece, three uses of the boundary and 256 bytes for the fixed text, so
  // the appends below do not normally reallocate.
  out.reserve(document.size() + mime.content_type.size() + mime.headers.size() + mime.body.size() +
              3 * b.size() + content_headers.size() + 256);
  out += "--" + b + "\r\nContent-Type: ";
  out += root.content_type;
  out += "\r\nContent-ID: ";
  out += root.content_id;
  out += "\r\n\r\n";
  out += document;
  out += "\r\n";
  // With single_level, the MIME body already carries its own boundary lines. Only the root part
  // and the body are written here, and no closing "--B--" is added.
  if (!single_level) {
    out += "--" + b + "\r\nContent-Type: " + mime.content_type + "\r\n";
    out += content_headers;
    out += mime.headers + "\r\n";
  }
  out += mime.body + "\r\n";
  if (!single_level) out += "--" + b + "--\r\n";
  return out;
}

}  // namespace relay
