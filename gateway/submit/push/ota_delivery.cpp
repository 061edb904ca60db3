// The shared steps of the over-the-air settings pushes.
#include "gateway/submit/push/ota_delivery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "gateway/core/unique_id.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "gateway/wap/push_pdu.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

constexpr char kTag[] = "ThreadProcessConnection";
// Longest OTAPIN and OTAPINTYPE accepted, in characters.
constexpr size_t kMaxPin = 149;
constexpr size_t kMaxPinType = 19;

// Stores the parameter into value even when it is too long; only the return value and error tell
// the caller. For example, a 150-character OTAPIN yields "OTAPIN is longer than 149 characters".
bool Bounded(const RequestParameters& request, const char* name, size_t max, std::string& value,
             std::string& error) {
  request.Get(name, value);
  if (value.size() <= max) return true;
  error = std::string(name) + " is longer than " + std::to_string(max) + " characters";
  return false;
}

}  // namespace

bool ReadOtaCommon(WebContext& context, const RequestParameters& request, OtaCommon& out) {
  std::string error;
  // The && chain stops at the first overlong parameter, so that message is shown and the
  // parameters after it are not read.
  if (Bounded(request, "WAPPushInitiatorURI", kMaxInitiatorUriText, out.initiator_uri, error) &&
      Bounded(request, "WAPPushFlag", kMaxPushFlagText, out.push_flag, error) &&
      Bounded(request, "OTAPIN", kMaxPin, out.pin, error) &&
      Bounded(request, "OTAPINTYPE", kMaxPinType, out.pin_type, error)) {
    return true;
  }
  Reply(context, InvalidParameterPage(context.browser, error));
  return false;
}

OtaFormValues ReadOtaForm(const RequestParameters& request, const char* prefix,
                          std::span<const char* const> names) {
  OtaFormValues form;
  // Each name is looked up with the prefix and stored without it, so prefix "OTASYNCML_" with name
  // "HOSTADDR" reads OTASYNCML_HOSTADDR into form["HOSTADDR"].
  for (const char* name : names) {
    std::string value;
    request.Get(std::string(prefix) + name, value);
    form[name] = std::move(value);
  }
  return form;
}

std::string RequestTempDirectory() {
  // pradlo's directories end with "/".
  const std::string dir = pradlo::GetPrivateDataDirectory() + "TEMP/";
  // An existing directory is used as is; creation is tried only when it is missing, and a failure
  // is logged with errno.
  if (!plat::DirectoryExists(dir) && !plat::CreateDirectoryPath(dir)) {
    DebugLogF(kTag, "Error %d creating directory %s", errno, dir.c_str());
    return {};
  }
  return dir;
}

bool WantsXmlView(const RequestParameters& request) {
  return request.HasValue("OTA_SUBMIT_VIEWXML");
}

std::string OtaXmlValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  // For example, "a<b$c" becomes "a&lt;b$$c". Dropping CR and LF keeps each value inside the
  // single CR LF line that OtaXmlLines writes for it.
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '$': out += "$$"; break;
      case '\0':
      case '\r':
      case '\n': break;
      default: out += c;
    }
  }
  return out;
}

void OtaXmlLines::Line(std::string_view text) {
  text_.append(text);
  text_.append("\r\n");
}

void OtaXmlLines::Value(std::string_view prefix, std::string_view value,
                        std::string_view suffix) {
  // An empty value writes nothing at all, which is how unset optional parameters vanish from the
  // document.
  if (value.empty()) return;
  Line(std::string(prefix) + OtaXmlValue(value) + std::string(suffix));
}

void OtaXmlLines::Parm(std::string_view name, std::string_view value, bool upper) {
  // upper changes only the case of the tag and attribute names; name itself is written as given.
  const std::string prefix = upper ? "<PARM NAME=\"" + std::string(name) + "\" VALUE=\""
                                   : "<parm name=\"" + std::string(name) + "\" value=\"";
  Value(prefix, value, "\"/>");
}

void ReplyOtaError(WebContext& context, std::string_view title, std::string_view detail) {
  const std::string heading = "Error: " + std::string(title);
  // detail is a string_view and may lack a terminating NUL, hence the explicit length with %.*s;
  // an empty detail logs just the heading.
  DebugLogF(kTag, "%s %.*s", heading.c_str(), static_cast<int>(detail.size()), detail.data());
  Reply(context, HeadedErrorPage(context.browser, "400 Bad Request", title, heading, detail));
}

void ReplyTempFileError(WebContext& context) {
  Reply(context, HeadedErrorPage(context.browser, "500 Internal Error", "Internal Error",
                                 "Internal Error", "Error creating temporary server file"));
}

bool RoundTripTempFile(std::string_view xml, std::string& out) {
  const std::string dir = RequestTempDirectory();
  if (dir.empty()) return false;
  plat::File file;
  std::string path;
  // A name in use is another request's file: take the next number.
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[16];
    // Eight upper-case hex digits plus ".TMP", for example "0000002A.TMP": 12 characters and the
    // NUL fit in name.
    std::snprintf(name, sizeof name, "%08X.TMP", NextUniqueId());
    path = dir + name;
    const plat::FileError status = plat::OpenFile(path, plat::Access::ReadWrite,
                                                  plat::Share::ShareAll,
                                                  plat::Disposition::CreateNew, file);
    if (status == plat::FileError::Ok) break;
    if (status != plat::FileError::Exists) {
      DebugLogF(kTag, "Error %d creating temporary file %s", errno, path.c_str());
      return false;
    }
  }
  // Reached with a closed file when all 16 names were taken; that case is not logged.
  if (!file.IsOpen()) return false;
  // The caller gets the text read back from the file, not xml itself.
  const bool ok = file.Write(xml) && file.ReadAll(out);
  if (!ok) DebugLogF(kTag, "Error %d writing temporary file %s", errno, path.c_str());
  file.Close();
  // The file is removed after a failure too, unless DebugXmlSettings keeps it.
  if (!Settings().DebugXmlSettings) plat::RemoveFile(path);
  return ok;
}

void ReplyXmlView(WebContext& context, std::string_view xml) {
  std::string reply = "HTTP/1.0 200 OK\r\nContent-type: application/xml\r\n";
  reply += kNoCacheLines;
  // Content-Length counts the bytes of xml, which follows the blank line unchanged.
  reply += "\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n";
  reply += xml;
  Reply(context, reply);
}

bool OtaContentTypeHex(const OtaCommon& common, std::string_view unsigned_hex,
                       std::string_view media_hex, const std::vector<uint8_t>& body,
                       std::string& hex, std::string& error) {
  // Without a PIN the unsigned value is used and error is left untouched; media_hex and body
  // matter only when signing.
  if (common.pin.empty()) {
    hex = unsigned_hex;
    return true;
  }
  return SignedContentTypeHex(media_hex, common.pin, common.pin_type, body, hex, error);
}

std::string OtaPushHex(uint8_t transaction_id, std::string_view content_type_hex,
                       const OtaCommon& common, const std::vector<uint8_t>& body) {
  // The push is laid out as the transaction id, 06, the WSP headers built from the content type,
  // initiator URI and push flag, then the body's hex.
  std::string hex = PushHex({transaction_id, 0x06});
  BuildWapPushHeaders(hex, content_type_hex, common.initiator_uri, common.push_flag);
  hex += PushHex(body);
  return hex;
}

bool CompileOtaForm(WebContext& context, const RequestParameters& request, std::string_view xml,
                    OtaCompiler compile, std::string_view format_title,
                    std::vector<uint8_t>& body) {
  std::string document;
  // The document that is viewed and compiled is the read-back copy, not xml.
  if (!RoundTripTempFile(xml, document)) {
    ReplyTempFileError(context);
    return false;
  }
  if (WantsXmlView(request)) {
    ReplyXmlView(context, document);
    // The view is itself the reply, so false tells the caller to stop without pushing.
    return false;
  }
  body.clear();
  // A zero result and an empty body both count as failure and give the format page with no detail.
  if (compile(document, body, false) == 0 || body.empty()) {
    ReplyOtaError(context, format_title);
    return false;
  }
  return true;
}

void DeliverOtaPush(WebContext& context, SubmissionFiles base, const OtaPush& push) {
  // The limit is in hex characters and the message halves it into octets: 4095 gives 2047, and
  // 65536 gives 32768.
  if (push.hex.size() > push.max_hex) {
    ReplyOtaError(context, push.format_title,
                  "the settings push is longer than " + std::to_string(push.max_hex / 2) +
                      " octets");
    return;
  }
  PushMessage message;
  message.hex = push.hex;
  message.ports = push.ports;
  message.ppg_job = false;
  message.udp_log_kind = push.log_kind;
  message.sms_log_kind = push.log_kind;
  message.udp_limit = kMaxUdpPush;
  // Only kTooManySegments gets a page here; other outcomes are left to DeliverPush.
  if (DeliverPush(context, std::move(base), message) == PushDeliveryStatus::kTooManySegments) {
    ReplyOtaError(context, push.format_title, "the settings push needs more than 255 segments");
  }
}

void PushSignedSettings(WebContext& context, SubmissionFiles base, const OtaCommon& common,
                        uint8_t transaction_id, const std::vector<uint8_t>& body,
                        std::string_view unsigned_hex, std::string_view media_hex,
                        PushPorts ports, const char* log_kind, std::string_view title, size_t max_hex) {
  std::string content_type, error;
  // A PIN that SignedContentTypeHex rejects gets the Invalid Parameter page with its error, and
  // nothing is pushed.
  if (!OtaContentTypeHex(common, unsigned_hex, media_hex, body, content_type, error)) {
    Reply(context, InvalidParameterPage(context.browser, error));
    return;
  }
  OtaPush push;
  push.hex = OtaPushHex(transaction_id, content_type, common, body);
  push.ports = ports;
  push.log_kind = log_kind;
  push.format_title = title;
  // Document pushes pass kMaxDocumentPushHex; the default is the form limit.
  push.max_hex = max_hex;
  DeliverOtaPush(context, std::move(base), push);
}

}  // namespace gw
