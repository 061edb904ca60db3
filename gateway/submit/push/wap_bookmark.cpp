// Bookmarks by web submission.
#include "gateway/submit/push/wap_bookmark.h"

#include <vector>

#include "gateway/core/debug_log.h"
#include "gateway/submit/push/ota_delivery.h"
#include "gateway/submit/push/push_delivery.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "gateway/wap/wap_env.h"

namespace gw {
namespace {

// Name under which this branch's errors go to the debug log.
constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kMaxUrl = 1024;

// The raw octets of the text with no terminator; the caller appends the 00.
std::string HexOf(const std::string& text) {
  return PushHex(std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

bool BuildBookmarkPush(std::string url, const std::string& name, uint8_t transaction_id,
                       std::string& hex, std::string& error) {
  if (url.find("://") == std::string::npos) url = "http://" + url;
  if (url.size() > kMaxUrl) {
    error = "WAPBookmark is longer than 1024 characters";
    return false;
  }
  // The NUL check comes after the length check, so a URL that is both too long and holds a NUL
  // reports its length.
  if (url.find('\0') != std::string::npos || name.find('\0') != std::string::npos) {
    error = "WAPBookmark and Text may not hold a NUL character";
    return false;
  }
  hex = PushHex({transaction_id, 0x06}) + kBookmarkPushHeaders;
  // WBXML 1.1, CHARACTERISTIC-LIST, CHARACTERISTIC TYPE=BOOKMARK, then
  // PARM NAME=NAME and PARM NAME=URL with inline values.
  hex += "01016A0045C67F01";
  hex += "87151103" + HexOf(name) + "0001";
  hex += "87171103" + HexOf(url) + "0001";
  hex += "0101";
  return true;
}

void ProcessWapBookmark(WebContext& context, const RequestParameters& request,
                        const WebSubmission& submission, SubmissionFiles base) {
  std::string url;
  request.Get("WAPBookmark", url);
  // Binary content carries no name, so the bookmark is sent with an empty one.
  const std::string name = submission.content.binary ? std::string() : submission.content.text;
  PushMessage message;
  std::string error;
  if (!BuildBookmarkPush(url, name, WapNextTransactionId(), message.hex, error)) {
    DebugLog(kTag, error.c_str());
    Reply(context, InvalidParameterPage(context.browser, error));
    return;
  }
  message.ports = kBrowserSettingsPorts;
  message.ppg_job = false;
  message.udp_log_kind = "WAPBookmark";
  message.sms_log_kind = "WAPBookmark";
  // Only the too-many-segments outcome is answered here. With no refusal pointer passed,
  // DeliverPush answers other failures itself.
  if (DeliverPush(context, std::move(base), message) == PushDeliveryStatus::kTooManySegments) {
    Reply(context, InvalidParameterPage(context.browser, "Bookmark is too long"));
  }
}

}  // namespace gw
