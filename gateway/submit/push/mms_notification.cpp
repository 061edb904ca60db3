// MMS notifications by web submission.
#include "gateway/submit/push/mms_notification.h"

#include <cstdio>

#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "gateway/core/unique_id.h"
#include "gateway/net/http_client.h"
#include "gateway/submit/push/mms_notification_headers.h"
#include "gateway/submit/push/push_delivery.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "gateway/wap/wap_env.h"
#include "gateway/wap/wsp_headers.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

// Tag under which this file's debug-log lines are written.
constexpr char kTag[] = "ThreadProcessConnection";
using common::kMmsContentType;
constexpr size_t kMaxUrl = 1023;
constexpr size_t kMaxNotificationHeaders = 4095;
// Timeout passed to RetrieveURL when the message is fetched for validation.
constexpr uint32_t kFetchSeconds = 120;
// Size announced when nothing else gives one: no MMSNotificationHeaderMaxSize and no fetched
// message, or (see AddDetails) a fetched message of at least this size with ConvertImages on.
constexpr uint32_t kDefaultAnnouncedSize = 30000;
// Most octets of one copied header field.
constexpr size_t kMaxCopiedField = 1024;

// Field octets of the m-notification-ind fields; each starts its field in the PDU.
constexpr uint8_t kMessageType = 0x8C, kTransactionId = 0x98, kVersion = 0x8D, kFrom = 0x89,
                  kSubject = 0x96, kClass = 0x8A, kSize = 0x8E, kExpiry = 0x88,
                  kContentLocation = 0x83;

// Appends the fetched message's field as FindMmsHeader returns it, field octet included. False
// when validation is off or the field is absent, so the caller can write its own fallback.
bool Copy(const MmsNotificationInput& input, uint8_t field, std::vector<uint8_t>& pdu) {
  if (!input.fetched) return false;
  std::vector<uint8_t> value;
  if (!common::FindMmsHeader(*input.fetched, field, value, kMaxCopiedField)) return false;
  pdu.insert(pdu.end(), value.begin(), value.end());
  return true;
}

// Writes text as a Text-string: its bytes and then a NUL.
void AddText(std::vector<uint8_t>& pdu, std::string_view text) {
  pdu.insert(pdu.end(), text.begin(), text.end());
  pdu.push_back(0);
}

// Drops CR, LF and NUL and trailing blanks and control characters.
std::string Clean(std::string text) {
  // Leading blanks are kept. Example: "  news \r\n" becomes "  news". Bytes of 0x80 and above are
  // never dropped because the trailing test compares them unsigned.
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
  while (!out.empty() && static_cast<unsigned char>(out.back()) <= ' ') out.pop_back();
  return out;
}

// Declared here because its definition comes after BuildMmsNotification in a second unnamed
// namespace.
void AddDetails(const MmsNotificationInput& input, std::vector<uint8_t>& pdu);

// Mirrors a field the PDU gets into the client's header block. It does nothing without a block,
// and AddNotificationHeader skips names the block already has, so the client's own lines win.
void Line(const MmsNotificationInput& input, std::string_view name, std::string_view value) {
  if (input.header_block != nullptr) AddNotificationHeader(*input.header_block, name, value);
}

// The text of a copied Text-string field (field octet first), when it
// begins with a printable ASCII byte.
std::string PrintableText(const std::vector<uint8_t>& field) {
  // Empty when the first value octet is not printable ASCII; the caller then adds no mirror line,
  // though the PDU still gets the field. Example: {0x98, 'A', 'B', 0} gives "AB".
  if (field.size() < 2 || field[1] < 0x20 || field[1] > 0x7E) return {};
  std::string text;
  for (size_t i = 1; i < field.size() && field[i] != 0; ++i) text += static_cast<char>(field[i]);
  return text;
}

// Empty when the request lacks the parameter.
std::string Param(const RequestParameters& request, const char* name) {
  std::string value;
  request.Get(name, value);
  return value;
}

}  // namespace

bool BuildMmsNotification(const MmsNotificationInput& input, std::vector<uint8_t>& pdu,
                          std::string& error) {
  // Replaces whatever pdu held. The message-type field always comes first.
  pdu = {kMessageType, 0x82};
  // The search covers the whole block and ignores case, so "m-notification-ind" anywhere in it
  // counts. Only a full notification gets class, size and expiry, and the mirrored "(no subject)"
  // line.
  const bool full = input.header_block == nullptr ||
                    common::FindNoCase(*input.header_block, "m-notification-ind") != common::kNone;
  Line(input, "X-Mms-Message-Type", "m-notification-ind");
  // Checked first, so a fetched message that is not m-retrieve-conf fails before any further field
  // is written.
  if (input.fetched && common::MmsMessageType(*input.fetched) != common::kMmsRetrieveConf) {
    error = "MMS Message Type missing or invalid (should be m-retrieve-conf)";
    return false;
  }
  std::vector<uint8_t> field;
  // A fetched transaction id is copied verbatim in preference to the new one in input.transaction.
  if (input.fetched &&
      common::FindMmsHeader(*input.fetched, kTransactionId, field, kMaxCopiedField)) {
    pdu.insert(pdu.end(), field.begin(), field.end());
    const std::string text = PrintableText(field);
    if (!text.empty()) Line(input, "X-Mms-Transaction-ID", text);
  } else {
    pdu.push_back(kTransactionId);
    AddText(pdu, input.transaction);
    Line(input, "X-Mms-Transaction-ID", input.transaction);
  }
  // Without a fetched message the version field is fixed, and the block is told "1.0". A fetched
  // version must be exactly two octets (field octet plus one value octet), or the build fails.
  if (!input.fetched) {
    pdu.insert(pdu.end(), {kVersion, 0x90});
    Line(input, "X-Mms-MMS-Version", "1.0");
  } else if (common::FindMmsHeader(*input.fetched, kVersion, field, kMaxCopiedField) &&
             field.size() == 2) {
    pdu.insert(pdu.end(), field.begin(), field.end());
    // The high nibble (top bit masked off) gives the major number and the low nibble the minor
    // one. Example: value octet 0x92 gives "1.2".
    Line(input, "X-Mms-MMS-Version",
         std::to_string(field[1] >> 4 & 0x07) + "." + std::to_string(field[1] & 0x0F));
  } else {
    error = "Error: MMS Version header missing or invalid";
    return false;
  }
  // When the sender is to be left out, the PDU gets no From field at all.
  if (!input.leave_out_from) {
    if (!input.from.empty()) {
      // The value is the octet 0x80 followed by the encoded address; the length written before it
      // covers both.
      std::vector<uint8_t> value{0x80};
      WspEncodeStringValue(input.from, value);
      pdu.push_back(kFrom);
      // A long address needs the quoted uintvar length, not one octet.
      common::EncodeValueLength(static_cast<uint32_t>(value.size()), pdu);
      pdu.insert(pdu.end(), value.begin(), value.end());
      Line(input, "From", input.from);
    } else {
      // With no MMSFROM, the fetched From is copied when there is one; no mirror line is added
      // either way.
      Copy(input, kFrom, pdu);
    }
  }
  // Subject order: MMSSUBJECT, then the fetched subject, then "(no subject)".
  if (!input.leave_out_subject) {
    if (!input.subject.empty()) {
      pdu.push_back(kSubject);
      WspEncodeStringValue(input.subject, pdu);
      Line(input, "Subject", input.subject);
    } else if (!Copy(input, kSubject, pdu)) {
      pdu.push_back(kSubject);
      AddText(pdu, "(no subject)");
      if (full) Line(input, "Subject", "(no subject)");
    }
  }
  if (full) AddDetails(input, pdu);
  // Content-Location is written last, and only when there is a URL. A request with only header
  // lines may have none and relies on the client's block.
  if (!input.url.empty()) {
    pdu.push_back(kContentLocation);
    AddText(pdu, input.url);
    Line(input, "X-Mms-Content-Location", input.url);
  }
  return true;
}

namespace {

// Class, size and expiry.
void AddDetails(const MmsNotificationInput& input, std::vector<uint8_t>& pdu) {
  static const char* const kClassNames[] = {"Personal", "Advertisement", "Informational", "Auto"};
  std::vector<uint8_t> field;
  // Default class octet 0x80, which the table names "Personal".
  if (!input.fetched || !common::FindMmsHeader(*input.fetched, kClass, field, kMaxCopiedField))
    field = {kClass, 0x80};
  pdu.insert(pdu.end(), field.begin(), field.end());
  if (field.size() == 2 && field[1] >= 0x80 && field[1] <= 0x83)
    Line(input, "X-Mms-Message-Class", kClassNames[field[1] - 0x80]);
  // Example: fetched_length 50000 with max_size 40000 announces 40000. With max_size 0 and
  // ConvertImages on it announces 30000. With both off it announces 50000. Without a fetched
  // message it is max_size, or 30000 when that is 0.
  uint32_t size = input.max_size != 0 ? input.max_size : kDefaultAnnouncedSize;
  if (input.fetched) {
    size = input.fetched_length;
    if (input.max_size != 0 && input.max_size < size) size = input.max_size;
    if (input.max_size == 0 && input.convert_images && size >= kDefaultAnnouncedSize)
      size = kDefaultAnnouncedSize;
  }
  pdu.push_back(kSize);
  common::EncodeLongInteger(size, pdu);
  // With a fetched message the mirror line states fetched_length, even when a lower size went into
  // the PDU.
  Line(input, "X-Mms-Message-Size",
       std::to_string(input.fetched ? input.fetched_length : size));
  // Without a fetched expiry a fixed expiry field is written, and the block is told 604800.
  if (!Copy(input, kExpiry, pdu)) {
    pdu.insert(pdu.end(), {kExpiry, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80});
    Line(input, "X-Mms-Expiry", "604800");
  }
}

}  // namespace

// Each failure replies with an error page and returns, so at most one page is sent per request.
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
  // ShortMMSNotification drops both sender and subject; the other two settings drop one each.
  input.leave_out_from = settings.ShortMMSNotification || settings.MmsNotificationNoSender;
  input.leave_out_subject = settings.ShortMMSNotification || settings.MmsNotificationNoSubject;
  input.max_size = settings.MMSNotificationHeaderMaxSize;
  // The new transaction id: NextUniqueId as eight upper-case hex digits.
  char id[16];
  std::snprintf(id, sizeof id, "%08X", NextUniqueId());
  input.transaction = id;

  const std::string client_block = Param(request, "MMSNotificationHeaders");
  // The limit applies to the raw parameter, before NotificationHeaderBlock filters it.
  if (client_block.size() > kMaxNotificationHeaders) {
    Reply(context, InvalidParameterPage(context.browser,
                                        "MMSNotificationHeaders is longer than 4095 characters"));
    return;
  }
  std::string block = NotificationHeaderBlock(client_block);
  // input keeps a pointer to the local block, which lives until this function returns and so
  // outlasts every use of input.
  if (!block.empty()) input.header_block = &block;
  // At least one of the two must remain. A block of only blanks counts as none.
  if (block.empty() && input.url.empty()) {
    Reply(context, InvalidParameterPage(context.browser,
                                        "MMSURL or MMSNotificationHeaders must be given"));
    return;
  }

  std::string validate;
  // Validation is on unless MMSURLValidate is given with a value that is not true, and it always
  // needs a URL.
  const bool validation = !(request.Get("MMSURLValidate", validate) &&
                            !common::IsTrueValue(validate)) &&
                          !input.url.empty();
  HttpFetch fetch;
  std::vector<uint8_t> body;
  if (validation) {
    // An empty body fails like a fetch that could not be made.
    if (!RetrieveURL(input.url, "", fetch, 0, false, nullptr, kFetchSeconds, 0, common::kAnswerBodyUnlogged) ||
        fetch.body_length == 0) {
      Reply(context, HeadedErrorPage(context.browser, "400 Bad Request", "Invalid URL",
                                     "Error: Unable to fetch URL:", input.url));
      return;
    }
    // Prefix tests that ignore case, so parameters after the media type are accepted.
    if (!common::StartsWithNoCase(fetch.content_type, kMmsContentType) &&
        !common::StartsWithNoCase(fetch.content_type, "application/vnd.sem.mms.protected")) {
      DebugLogF(kTag, "Invalid content type for MMS message:  %s", fetch.content_type.c_str());
      Reply(context, HeadedErrorPage(context.browser, "400 Bad Request", "Invalid Content Type",
                                     "Error: Invalid Content Type for URL:", fetch.content_type));
      return;
    }
    // Only the body, taken after the response's header bytes, is searched for fields.
    body.assign(fetch.response.begin() + static_cast<std::ptrdiff_t>(fetch.header_length),
                fetch.response.end());
    input.fetched = std::span<const uint8_t>(body);
    input.fetched_length = static_cast<uint32_t>(fetch.body_length);
    // ConvertImages is read only when validating. It matters only when a fetched size is
    // announced.
    input.convert_images =
        common::IsTrueValue(pradlo::QuibIniGetProfileString("QUIB", "ConvertImages"));
  }
  std::vector<uint8_t> notification;
  std::string error;
  // The notification is always built, even with a header block, so it can stand in if tamblo does
  // not run.
  if (!BuildMmsNotification(input, notification, error)) {
    DebugLog(kTag, error.c_str());
    Reply(context, HeadedErrorPage(context.browser, "400 Bad Request", "Invalid MMS Content",
                                   "Error: Invalid MMS Content", error));
    return;
  }
  if (!block.empty()) {
    // kCompiled replaces notification with tamblo's PDU.
    switch (CompileNotificationHeaders(block, notification)) {
      case TambloStatus::kCompiled:
        break;
      case TambloStatus::kTooLarge:
        Reply(context, HeadedErrorPage(context.browser, "400 Bad Request", "Invalid MMS Content",
                                       "Error: Invalid MMS Content",
                                       "The compiled MMS notification is longer than 2048 bytes"));
        return;
      case TambloStatus::kNotRun:
        // The built notification stands in, but only one that says where
        // the message is.
        if (input.url.empty()) {
          Reply(context, HeadedErrorPage(context.browser, "500 Internal Error", "Internal Error",
                                         "Error:  Internal Error",
                                         "The MMS notification headers could not be compiled"));
          return;
        }
        break;
    }
  }
  PushMessage message;
  // Wraps the PDU in a WAP push and reports where the body starts in the hex through
  // body_hex_offset.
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
  // Only the kTooManySegments outcome is answered with a page here.
  if (DeliverPush(context, std::move(base), message) == PushDeliveryStatus::kTooManySegments) {
    Reply(context, InvalidParameterPage(context.browser, "MMS notification is too long"));
  }
}

}  // namespace gw
