// MMS notifications by web submission.
#include "gateway/submit/push/mms_notification.h"

#include <cstdio>

#include "common/strings.h"
#include "common/wsp_codec.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "gateway/core/unique_id.h"
#include "gateway/net/http_client.h"
#include "gateway/submit/push/push_delivery.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "gateway/wap/wap_env.h"
#include "gateway/wap/wsp_headers.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr char kMmsContentType[] = "application/vnd.wap.mms-message";
constexpr size_t kMaxUrl = 1023;
constexpr uint32_t kFetchSeconds = 120;
constexpr uint32_t kDefaultAnnouncedSize = 30000;
// Most octets of one copied header field.
constexpr size_t kMaxCopiedField = 1024;

constexpr uint8_t kMessageType = 0x8C, kTransactionId = 0x98, kVersion = 0x8D, kFrom = 0x89,
                  kSubject = 0x96, kClass = 0x8A, kSize = 0x8E, kExpiry = 0x88,
                  kContentLocation = 0x83;

bool Copy(const MmsNotificationInput& input, uint8_t field, std::vector<uint8_t>& pdu) {
  if (!input.fetched) return false;
  std::vector<uint8_t> value;
  if (!common::FindMmsHeader(*input.fetched, field, value, kMaxCopiedField)) return false;
  pdu.insert(pdu.end(), value.begin(), value.end());
  return true;
}

void AddText(std::vector<uint8_t>& pdu, std::string_view text) {
  pdu.insert(pdu.end(), text.begin(), text.end());
  pdu.push_back(0);
}

// Drops CR, LF and NUL and trailing blanks and control characters.
std::string Clean(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
  while (!out.empty() && static_cast<unsigned char>(out.back()) <= ' ') out.pop_back();
  return out;
}

std::string Param(const RequestParameters& request, const char* name) {
  std::string value;
  request.Get(name, value);
  return value;
}

}  // namespace

bool BuildMmsNotification(const MmsNotificationInput& input, std::vector<uint8_t>& pdu,
                          std::string& error) {
  pdu = {kMessageType, 0x82};
  if (input.fetched) {
    std::vector<uint8_t> type;
    if (!common::FindMmsHeader(*input.fetched, kMessageType, type, 2) || type.size() != 2 ||
        type[1] != 0x84) {
      error = "MMS Message Type missing or invalid (should be m-retrieve-conf)";
      return false;
    }
  }
  if (!Copy(input, kTransactionId, pdu)) {
    pdu.push_back(kTransactionId);
    AddText(pdu, input.transaction);
  }
  if (!input.fetched) {
    pdu.insert(pdu.end(), {kVersion, 0x90});
  } else if (!Copy(input, kVersion, pdu)) {
    error = "Error: MMS Version header missing or invalid";
    return false;
  }
  if (!input.leave_out_from) {
    if (!input.from.empty()) {
      std::vector<uint8_t> value{0x80};
      WspEncodeStringValue(input.from, value);
      pdu.push_back(kFrom);
      // A long address needs the quoted uintvar length, not one octet.
      common::EncodeValueLength(static_cast<uint32_t>(value.size()), pdu);
      pdu.insert(pdu.end(), value.begin(), value.end());
    } else {
      Copy(input, kFrom, pdu);
    }
  }
  if (!input.leave_out_subject) {
    if (!input.subject.empty()) {
      pdu.push_back(kSubject);
      WspEncodeStringValue(input.subject, pdu);
    } else if (!Copy(input, kSubject, pdu)) {
      pdu.push_back(kSubject);
      AddText(pdu, "(no subject)");
    }
  }
  if (!Copy(input, kClass, pdu)) pdu.insert(pdu.end(), {kClass, 0x80});
  uint32_t size = input.max_size != 0 ? input.max_size : kDefaultAnnouncedSize;
  if (input.fetched) {
    size = input.fetched_length;
    if (input.max_size != 0 && input.max_size < size) size = input.max_size;
    if (input.max_size == 0 && input.convert_images && size >= kDefaultAnnouncedSize)
      size = kDefaultAnnouncedSize;
  }
  pdu.push_back(kSize);
  common::EncodeLongInteger(size, pdu);
  if (!Copy(input, kExpiry, pdu)) pdu.insert(pdu.end(), {kExpiry, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80});
  if (!input.url.empty()) {
    pdu.push_back(kContentLocation);
    AddText(pdu, input.url);
  }
  return true;
}

std::string MmsNotificationPushHex(uint8_t transaction_id, bool text_content_type,
                                   const std::vector<uint8_t>& notification,
                                   size_t& body_hex_offset) {
  std::vector<uint8_t> head{transaction_id, 0x06};
  if (text_content_type) {
    head.push_back(static_cast<uint8_t>(sizeof kMmsContentType + 2));
    AddText(head, kMmsContentType);
  } else {
    head.insert(head.end(), {0x03, 0xBE});
  }
  head.insert(head.end(), {0xAF, 0x84});
  body_hex_offset = head.size() * 2;
  head.insert(head.end(), notification.begin(), notification.end());
  return PushHex(head);
}

void ProcessMmsNotification(WebContext& context, const RequestParameters& request,
                            SubmissionFiles base) {
  const GlobalSettings& settings = Settings();
  MmsNotificationInput input;
  input.url = Clean(Param(request, "MMSURL"));
  if (!input.url.empty() && input.url.find("://") == std::string::npos)
    input.url = "http://" + input.url;
  if (input.url.size() > kMaxUrl) {
    Reply(context, InvalidParameterPage(context.browser, "MMSURL is longer than 1023 characters"));
    return;
  }
  input.from = Clean(Param(request, "MMSFROM"));
  input.subject = Clean(Param(request, "MMSSUBJECT"));
  input.leave_out_from = settings.ShortMMSNotification || settings.MmsNotificationNoSender;
  input.leave_out_subject = settings.ShortMMSNotification || settings.MmsNotificationNoSubject;
  input.max_size = settings.MMSNotificationHeaderMaxSize;
  char id[16];
  std::snprintf(id, sizeof id, "%08X", NextUniqueId());
  input.transaction = id;

  std::string validate;
  const bool validation = !(request.Get("MMSURLValidate", validate) &&
                            !common::IsTrueValue(validate)) &&
                          !input.url.empty();
  HttpFetch fetch;
  std::vector<uint8_t> body;
  if (validation) {
    if (!RetrieveURL(input.url, "", fetch, 0, false, nullptr, kFetchSeconds) ||
        fetch.body_length == 0) {
      Reply(context, HeadedErrorPage(context.browser, "400 Bad Request", "Invalid URL",
                                     "Error: Unable to fetch URL:", input.url));
      return;
    }
    if (!common::StartsWithNoCase(fetch.content_type, kMmsContentType) &&
        !common::StartsWithNoCase(fetch.content_type, "application/vnd.sem.mms.protected")) {
      DebugLogF(kTag, "Invalid content type for MMS message:  %s", fetch.content_type.c_str());
      Reply(context, HeadedErrorPage(context.browser, "400 Bad Request", "Invalid Content Type",
                                     "Error: Invalid Content Type for URL:", fetch.content_type));
      return;
    }
    body.assign(fetch.response.begin() + static_cast<std::ptrdiff_t>(fetch.header_length),
                fetch.response.end());
    input.fetched = std::span<const uint8_t>(body);
    input.fetched_length = static_cast<uint32_t>(fetch.body_length);
    input.convert_images =
        common::IsTrueValue(pradlo::QuibIniGetProfileString("QUIB", "ConvertImages"));
  }
  std::vector<uint8_t> notification;
  std::string error;
  if (!BuildMmsNotification(input, notification, error)) {
    DebugLog(kTag, error.c_str());
    Reply(context, HeadedErrorPage(context.browser, "400 Bad Request", "Invalid MMS Content",
                                   "Error: Invalid MMS Content", error));
    return;
  }
  PushMessage message;
  message.hex = MmsNotificationPushHex(WapNextTransactionId(), settings.Nokia3510Compatible,
                                       notification, message.body_hex_offset);
  if (message.hex.size() > kMaxNotificationPushHex) {
    Reply(context, InvalidParameterPage(context.browser, "MMS notification is too long"));
    return;
  }
  message.content_type = kMmsContentType;
  message.application_id = "x-wap-application:mms.ua";
  message.udp_log_kind = "SendMMS";
  message.udp_for_local_user = true;
  if (DeliverPush(context, std::move(base), message) == PushDeliveryStatus::kTooManySegments) {
    Reply(context, InvalidParameterPage(context.browser, "MMS notification is too long"));
  }
}

}  // namespace gw
