// SI, SL and the advanced push.
#include "gateway/submit/push/wap_push.h"

#include <cstdio>
#include <string_view>

#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "gateway/core/debug_log.h"
#include "gateway/submit/push/push_delivery.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "gateway/wap/push_pdu.h"
#include "gateway/wap/wap_env.h"
#include "gateway/wap/wbxml_text.h"

namespace gw {
namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kMaxUrl = 1023;
// Most hex characters of a whole SI or SL push, that is 32,768 octets.
constexpr size_t kMaxPushHex = 65536;
constexpr size_t kMaxAdvancedContent = 32768;
constexpr size_t kMaxAdvancedHeaders = 2047;
constexpr size_t kMaxPin = 149;
constexpr size_t kMaxPinType = 19;

// Appends one octet as two upper-case hex characters.
void AddByte(std::string& hex, uint8_t byte) { hex += PushHex({byte}); }

// Matches action against the table without regard to case and gives its token; gives -1 when
// nothing matches, an empty action included.
int ActionToken(std::string_view action, std::initializer_list<std::pair<const char*, int>> table) {
  for (const auto& [name, token] : table) {
    if (common::EqualsNoCase(action, name)) return token;
  }
  return -1;
}

// An SI date as the packed octets of its digits; empty when it has none.
std::string PackedDate(std::string text) {
  // The text is encoded in place and cut to the length WbxmlEncodeDateTime returns. In the tests,
  // "2010-06-30T00:00:00Z" keeps four octets and drops the trailing zero ones.
  text.resize(WbxmlEncodeDateTime(text));
  return text;
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool HasHighByte(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// value starts empty, so a parameter that Get does not fill comes back as an empty string.
std::string Param(const RequestParameters& request, const char* name) {
  std::string value;
  request.Get(name, value);
  return value;
}

// Reads a parameter of at most max characters; false (with error) when it
// is longer, since a cut value would change what the handset receives.
bool BoundedParam(const RequestParameters& request, const char* name, size_t max,
                  std::string& value, std::string& error) {
  value = Param(request, name);
  if (value.size() <= max) return true;
  error = std::string(name) + " is longer than " + std::to_string(max) + " characters";
  return false;
}

std::string RequestFailedPage(bool browser, std::string_view error) {
  return HeadedErrorPage(browser, "400 Bad Request", "Request Failed", error, error);
}

}  // namespace

bool BuildSiSlPush(const SiSlPush& push, uint8_t transaction_id, std::string& hex,
                   std::string& error) {
  std::string url = push.url;
  if (url.find("://") == std::string::npos) url = "http://" + url;
  if (url.size() > kMaxUrl) {
    error = "WAPURL is longer than 1023 characters";
    return false;
  }
  if (HasNul(url) || HasNul(push.text) || HasNul(push.si_id)) {
    error = "WAPURL, WAPSIID and Text may not hold a NUL character";
    return false;
  }
  // Cleared because hex may hold an earlier push and everything below appends.
  hex.clear();
  AddByte(hex, transaction_id);
  hex += "06";
  if (push.sl) {
    BuildWapPushHeaders(hex, "B0", push.initiator_uri, push.push_flag);
    hex += "02066A0085";
    common::AppendPushHref(hex, url, true);
    // An SL action that matches nothing adds no octet, so the closing 01 follows the href
    // directly.
    const int action = ActionToken(
        push.sl_action, {{"execute-low", 0x05}, {"execute-high", 0x06}, {"cache", 0x07}});
    if (action >= 0) AddByte(hex, static_cast<uint8_t>(action));
    hex += "01";
    return true;
  }
  // Text with any octet of 0x80 or above, such as the tests' UTF-8 "café", selects the longer
  // header form.
  BuildWapPushHeaders(hex, HasHighByte(push.text) ? "03AE81EA" : "AE", push.initiator_uri,
                      push.push_flag);
  common::ServiceIndication si;
  si.url = url;
  si.text = push.text;
  si.id = push.si_id;
  // An unknown or empty action gives -1, which is passed on to ServiceIndicationHex unchanged.
  si.action = ActionToken(push.si_action, {{"signal-none", 0x05},
                                           {"signal-low", 0x06},
                                           {"signal-medium", 0x07},
                                           {"signal-high", 0x08},
                                           {"delete", 0x09}});
  si.expires = PackedDate(push.si_expires);
  si.created = PackedDate(push.si_created);
  hex += common::ServiceIndicationHex(si);
  return true;
}

// Octet 0 is the transaction id and octet 1 the PDU type, so the headers length is a uintvar read
// from octet 2. For 3C 06 01 AE, length 1 is read at index 2 and pos moves to 3, so the result is
// 3 + 1 = 4.
size_t PushBodyOffset(const std::vector<uint8_t>& pdu) {
  // Fewer than three octets cannot hold a length, so the size is returned: 0 for an empty PDU.
  if (pdu.size() < 3) return pdu.size();
  const uint8_t* pos = pdu.data() + 2;
  const uint8_t* end = pdu.data() + pdu.size();
  uint32_t length = 0;
  if (!common::DecodeUintvar(pos, end, length)) return pdu.size();
  const size_t offset = static_cast<size_t>(pos - pdu.data());
  // The length is compared against the space left rather than summed as offset + length, so a huge
  // length cannot wrap. 01 06 05 AE claims 5 header octets with only 1 present and gives 4.
  if (length > pdu.size() - offset) return pdu.size();
  return offset + length;
}

void ProcessWapPush(WebContext& context, const RequestParameters& request,
                    const WebSubmission& submission, SubmissionFiles base) {
  SiSlPush push;
  push.url = Param(request, "WAPURL");
  // SL is chosen by WAPSL having a value, whatever that value is.
  push.sl = request.HasValue("WAPSL");
  push.sl_action = Param(request, "WAPSLACTION");
  push.si_id = Param(request, "WAPSIID");
  push.si_action = Param(request, "WAPSIACTION");
  push.si_expires = Param(request, "WAPSIEXPIRES");
  push.si_created = Param(request, "WAPSICREATED");
  // Binary content leaves the SI text empty.
  if (!submission.content.binary) push.text = submission.content.text;
  std::string error;
  if (!BoundedParam(request, "WAPPushInitiatorURI", kMaxInitiatorUriText, push.initiator_uri,
                    error) ||
      !BoundedParam(request, "WAPPushFlag", kMaxPushFlagText, push.push_flag, error)) {
    DebugLog(kTag, error.c_str());
    Reply(context, InvalidParameterPage(context.browser, error));
    return;
  }
  const uint8_t transaction_id = WapNextTransactionId();
  PushMessage message;
  // The length limit applies to the built hex. When BuildSiSlPush succeeds but the push is over
  // 65,536 hex characters, error is still empty and gets the "too long" text.
  if (!BuildSiSlPush(push, transaction_id, message.hex, error) ||
      message.hex.size() > kMaxPushHex) {
    if (error.empty()) error = "WAP push is too long";
    DebugLog(kTag, error.c_str());
    Reply(context, InvalidParameterPage(context.browser, error));
    return;
  }
  std::vector<uint8_t> pdu;
  // The hex is turned back into octets only to find the body offset, which DeliverPush takes in
  // hex characters; hence the doubling.
  for (size_t i = 0; i + 1 < message.hex.size(); i += 2) {
    pdu.push_back(static_cast<uint8_t>(common::HexToInt(message.hex.substr(i, 2))));
  }
  message.body_hex_offset = PushBodyOffset(pdu) * 2;
  message.content_type = push.sl ? "application/vnd.wap.slc" : "application/vnd.wap.sic";
  message.udp_limit = kMaxUdpPush;
  // Other outcomes are answered by DeliverPush or, on delivery, by the caller's final page.
  if (DeliverPush(context, std::move(base), message) == PushDeliveryStatus::kTooManySegments) {
    Reply(context, InvalidParameterPage(context.browser,
                                        "WAP push is too long: more than 255 segments"));
  }
}

void ProcessAdvancedWapPush(WebContext& context, const RequestParameters& request,
                            SubmissionFiles base) {
  std::string content_type, content, application_id, headers, pin, pin_type, error;
  // Any parameter over its limit stops the request before the push is built, with a 400 page
  // naming that parameter. The application id shares the content type's limit.
  if (!BoundedParam(request, "WAPPUSHADV_CONTENT_TYPE", kMaxPushContentTypeText, content_type,
                    error) ||
      !BoundedParam(request, "WAPPUSHADV_CONTENT", kMaxAdvancedContent, content, error) ||
      !BoundedParam(request, "WAPPUSHADV_XWAPAPPID", kMaxPushContentTypeText, application_id,
                    error) ||
      !BoundedParam(request, "WAPPUSHADV_HEADERS", kMaxAdvancedHeaders, headers, error) ||
      !BoundedParam(request, "OTAPIN", kMaxPin, pin, error) ||
      !BoundedParam(request, "OTAPINTYPE", kMaxPinType, pin_type, error)) {
    DebugLog(kTag, error.c_str());
    Reply(context, RequestFailedPage(context.browser, error));
    return;
  }
  const std::string encoding = Param(request, "WAPPUSHADV_CONTENT_ENCODING");
  WapPushRequest push;
  push.content_type = content_type;
  push.content = content;
  // The encoding is compared without regard to case; any other value, an empty one included, means
  // plain text.
  push.encoding = common::EqualsNoCase(encoding, "HEX")   ? PushContentEncoding::kHex
                  : common::EqualsNoCase(encoding, "XML") ? PushContentEncoding::kXml
                                                          : PushContentEncoding::kText;
  push.application_id = application_id;
  push.headers = headers;
  push.pin = pin;
  push.pin_type = pin_type;
  push.capacity = kAdvancedPushCapacity;
  push.transaction_id = WapNextTransactionId();
  std::vector<uint8_t> pdu;
  if (!CreateWAPPushBinary(push, pdu, error)) {
    DebugLog(kTag, error.c_str());
    Reply(context, RequestFailedPage(context.browser, error));
    return;
  }
  PushMessage message;
  message.hex = PushHex(pdu);
  message.body_hex_offset = PushBodyOffset(pdu) * 2;
  message.content_type = content_type;
  // Datagrams of this push may reach 32,000 octets, against 8,000 for SI and SL.
  message.udp_limit = kMaxUdpAdvancedPush;
  // Unlike SI and SL, the advanced push is not made a job when the request routes to a local user.
  message.job_for_local_user = false;
  if (DeliverPush(context, std::move(base), message) == PushDeliveryStatus::kTooManySegments) {
    Reply(context, RequestFailedPage(context.browser,
                                     "WAP push is too long: more than 255 segments"));
  }
}

}  // namespace gw
