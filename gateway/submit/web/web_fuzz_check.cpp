// Properties of the web server's request decoding, for the fuzzer and its
// corpus replay.
#include "gateway/submit/web/web_fuzz_check.h"

#include <string_view>

#include "common/files/directory_tree.h"
#include "common/strings/request_text.h"
#include "gateway/submit/web/distribution_list.h"
#include "gateway/submit/web/multipart.h"
#include "gateway/submit/web/segmentation.h"
#include "gateway/submit/web/web_request.h"

namespace gw {
namespace {

// One SMS carries at most this many octets of user data header and data together.
constexpr size_t kSmsOctets = 140;

bool IsHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The octets a segment takes in an SMS: its header and its data.
size_t SegmentOctets(const MessageSegment& segment) {
  // Both fields hold hex text, two characters per octet, and the +1 rounds an odd count up. A
  // 12-character header with 269 data characters gives (12 + 269 + 1) / 2 = 141 octets, one past
  // kSmsOctets.
  return (segment.udh.size() + segment.data.size() + 1) / 2;
}

std::string CheckSegments(const MessageContent& content, uint8_t reference) {
  // Bit 0 of variant turns on the 16-bit concatenation reference and bit 1 the alternative
  // long-text form, so all four combinations run on the same content.
  for (int variant = 0; variant < 4; ++variant) {
    SegmentSettings settings;
    settings.concat_ref_16bit = (variant & 1) != 0;
    settings.alt_long_text = (variant & 2) != 0;
    SegmentedMessage out;
    // A combination SegmentMessage refuses is skipped, not reported; only a segmentation that
    // succeeded must keep the bounds.
    if (SegmentMessage(content, reference, settings, out) != SegmentStatus::Ok) continue;
    if (out.segments.empty()) return "no segment";
    if (out.segments.size() > kMaxBinarySegments) return "too many segments";
    // The 140-octet bound applies to binary segments only when the message was split or marked
    // long binary. Text segments are held to kMaxShortTextBytes instead.
    const bool split = out.segments.size() > 1 || out.long_binary;
    for (const MessageSegment& segment : out.segments) {
      if (split && segment.binary && SegmentOctets(segment) > kSmsOctets)
        return "segment longer than one SMS";
      if (!segment.binary && segment.data.size() > kMaxShortTextBytes) return "text too long";
    }
  }
  return {};
}

}  // namespace

std::string CheckWebRequestOnInput(const uint8_t* data, size_t size, const std::string& temp_root) {
  std::string request(reinterpret_cast<const char*>(data), size);
  if (GetRequestPath(request).size() > kMaxRequestPath) return "path too long";
  (void)IsPostRequest(request);
  std::string user;
  std::string password;
  GetBasicAuthorization(request, user, password);
  if (user.size() > kMaxWebCredential || password.size() > kMaxWebCredential)
    return "credential too long";
  if (GetUserAgent(request).size() > 100 || GetHostHeader(request).size() > 100)
    return "header value too long";

  std::string upload_dir;
  ParseMultipart(request, temp_root, upload_dir);
  if (!upload_dir.empty()) {
    // rfind at position 0 is a prefix test, so the upload directory must lie under temp_root. It
    // is then removed, so that a replay leaves no files behind.
    if (upload_dir.rfind(temp_root, 0) != 0) return "upload outside the temporary directory";
    common::DeleteDirectoryTree(upload_dir);
  }

  std::string phone;
  common::GetRequestParameter(request, "PhoneNumber", phone);
  for (const std::string& entry : SplitRecipientEntries(phone)) {
    if (entry.empty() || entry.size() > kMaxRecipientEntry) return "recipient entry size";
  }

  // The first input byte picks both the data coding scheme and the concatenation reference, so the
  // fuzzer varies them with the rest; an empty input uses 0.
  const uint8_t selector = size > 0 ? data[0] : 0;
  MessageContent binary;
  common::GetRequestParameter(request, "Data", binary.text, kMaxMessageText);
  common::GetRequestParameter(request, "UDH", binary.udh, 500);
  // IsHex accepts empty text, so the binary path also runs when Data and UDH are both absent.
  if (IsHex(binary.text) && IsHex(binary.udh)) {
    binary.binary = true;
    binary.dcs = selector;
    if (std::string broke = CheckSegments(binary, selector); !broke.empty()) return broke;
  }
  MessageContent text;
  common::GetRequestParameter(request, "Text", text.text, kMaxMessageText);
  text.dcs = selector;
  return CheckSegments(text, selector);
}

}  // namespace gw
