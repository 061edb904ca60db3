// Accounting callbacks: pre-authorisation and notifications over HTTP.
#include "gateway/accounts/accounting.h"

#include <cstdio>
#include <optional>

#include "common/http/accounting_url.h"
#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "common/text/ucs2.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "gateway/message/queue_file.h"
#include "gateway/net/http_client.h"
#include "gateway/net/keep_alive_pool.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

using common::AddUrlParameter;
// The refusal text given when a refusing answer has no RejectMessage= or an empty one.
constexpr const char* kDefaultRejectText = "Quota exceeded for account";

// Writes value as uppercase hexadecimal without leading zeros, so PID 0x41 gives "PID=41" and DCS
// 0x08 gives "DCS=8". A zero byte adds nothing, which keeps an unset PID or DCS out of the URL.
void AddHexByte(std::string& url, std::string_view name, uint8_t value) {
  if (value == 0) return;
  char text[8];
  std::snprintf(text, sizeof text, "%X", value);
  AddUrlParameter(url, name, text);
}

// Binary, PID, DCS, UDH and the text or data. Binary data whose coding
// scheme is the GSM alphabet or UCS-2 is readable text: it goes as Text.
void AddContent(std::string& url, const AccountingFields& message) {
  bool binary = message.binary;
  // text holds the converted copy, and data is a view of either message.data or text. text must
  // stay in scope until the last AddUrlParameter below has read it.
  std::string text;
  std::string_view data = message.data;
  if (binary && common::IsGSMDefaultAlphabetDCS(message.dcs)) {
    // The second argument is the header length in octets (12 hex digits give 6). The unpacking
    // needs it because septets after a header start at the next septet boundary, which after a
    // 6-octet header is one fill bit later.
    text = common::UnpackSeptetsHex(message.data, message.udh.size() / 2);
    data = text;
    // Clearing binary drops "&Binary=1" and sends the converted text as Text instead of Data. DCS
    // is still added below, so a UCS-2 message carries DCS=8 while a GSM one with DCS 0 carries
    // none.
    binary = false;
  } else if (binary && common::IsUCS2DCS(message.dcs)) {
    text = common::UCS2HexToUTF8(message.data);
    data = text;
    binary = false;
  }
  if (binary) url += "&Binary=1";
  AddHexByte(url, "PID", message.pid);
  AddHexByte(url, "DCS", message.dcs);
  AddUrlParameter(url, "UDH", message.udh);
  AddUrlParameter(url, binary ? "Data" : "Text", data);
}

// One GET of the accounting URL; true with the whole answer. The answer's
// time is bounded as a whole, so a server that trickles bytes cannot hold
// the caller (a link thread with its SMSC waiting) beyond it.
// The URL carries the message (Text, Data, UDH): the log shows the rest.
bool Fetch(const std::string& url, std::string& answer) {
  // The mask changes only what the request log shows, hiding the values of Text, Data and UDH. The
  // request itself goes out with them.
  common::LogView view;
  view.mask = [](std::string_view text) {
    std::string out(text);
    for (std::string_view key : {"Text", "Data", "UDH"}) {
      out = common::MaskQueryValue(std::move(out), key);
    }
    return out;
  };
  // A null pool makes each request open its own connection. With AccountingKeepAlive the shared
  // pool lets consecutive requests reuse one. kAccountingTimeoutSeconds is passed for both time
  // limits the fetch takes.
  return common::FetchCallbackUrl(
      url, Settings().AccountingKeepAlive ? &AccountingKeepAlivePool() : nullptr,
      kAccountingTimeoutSeconds, answer, kAccountingTimeoutSeconds, view);
}

// The SMSCRoute= of an answer when it names a route we have; otherwise
// empty, and a named unknown route is logged under tag.
std::string AnswerRoute(std::string_view answer, const char* tag) {
  // Trailing blanks are trimmed, so "SMSCRoute=FAST  " yields "FAST". The route is matched without
  // regard to case but returned as the answer spelled it.
  std::string route = GetAnswerValue(answer, "SMSCRoute=");
  common::TrimRight(route);
  // An absent route returns empty without logging; only a named route that matches no connection
  // is logged.
  if (route.empty() || IsAccountingRoute(route)) return route;
  DebugLogF(tag, "Unknown smscRoute=%s", route.c_str());
  return {};
}

// The RouteCharge= value up to its first character other than a digit or ".".
std::string AnswerCharge(std::string_view answer) {
  std::string charge = GetAnswerValue(answer, "RouteCharge=");
  // "RouteCharge=2.5;" gives "2.5"; a value that starts with any other character gives an empty
  // charge.
  size_t end = charge.find_first_not_of("0123456789.");
  if (end != std::string::npos) charge.resize(end);
  return charge;
}

}  // namespace

std::string BuildPreAuthUrl(std::string_view url, std::string_view type,
                            const AccountingFields& message, uint32_t message_count,
                            std::string_view requested_route) {
  // StartCallbackUrl joins the fixed parameters to url with "?" or "&", so a base that already
  // holds a query keeps it.
  std::string out = common::StartCallbackUrl(url);
  // The order here is fixed and differs from the notification's (SMSCRoute comes before Sender).
  // The tests compare whole query strings, so reordering changes what the application receives.
  out += "PreAuth=Yes&Type=";
  out += common::UrlEscapeValue(type);
  AddUrlParameter(out, "From", message.user);
  AddUrlParameter(out, "To", message.recipient);
  out += "&MsgCount=" + std::to_string(message_count);
  AddUrlParameter(out, "SubmitIP", message.submit_address);
  AddUrlParameter(out, "SMSCRoute", requested_route);
  AddUrlParameter(out, "Sender", message.sender);
  AddContent(out, message);
  if (message.receipt_requested) out += "&ReceiptRequested=Yes";
  return out;
}

std::string BuildNotificationUrl(std::string_view url, std::string_view type,
                                 const AccountingFields& message, const AccountingEvent& event) {
  // Unlike the pre-authorisation there is no PreAuth=Yes or MsgCount. MessageID names the message,
  // and the event's fields follow the content in a fixed order.
  std::string out = common::StartCallbackUrl(url);
  out += "Type=";
  out += common::UrlEscapeValue(type);
  AddUrlParameter(out, "From", message.user);
  AddUrlParameter(out, "To", message.recipient);
  AddUrlParameter(out, "MessageID", event.message_id);
  AddUrlParameter(out, "SubmitIP", message.submit_address);
  AddUrlParameter(out, "Sender", message.sender);
  AddContent(out, message);
  if (message.receipt_requested) out += "&ReceiptRequested=Yes";
  AddUrlParameter(out, "SMSCRoute", event.route);
  AddUrlParameter(out, "SMSCMsgId", event.smsc_message_id);
  AddUrlParameter(out, "SMSCReceiptMsgId", event.receipt_message_id);
  AddUrlParameter(out, "SMSCReceiptMsgIdOrig", event.receipt_message_id_orig);
  AddUrlParameter(out, "SMSCName", event.connection);
  AddUrlParameter(out, "Status", event.status);
  AddUrlParameter(out, "RouteCharge", event.route_charge);
  AddUrlParameter(out, "UserData", event.user_data);
  return out;
}

uint32_t PreAuthAnswerCode(std::string_view answer) {
  // Matched anywhere in the answer without regard to case, so "PREAUTH=DENY" counts as a denial.
  bool deny = common::FindNoCase(answer, "PreAuth=Deny") != common::kNone;
  bool has_code = false;
  std::string text = GetAnswerValue(answer, "SMPPErrorCode=", &has_code);
  // With no SMPPErrorCode= key at all, the denial alone decides between refusing as throttled and
  // accepting.
  if (!has_code) return deny ? kPreAuthThrottled : 0;

  uint32_t code = 0;
  bool hex = false;
  // Reads until the first character that is not a digit. For "0x45", '0' gives 0, 'x' restarts the
  // value in hexadecimal, and '4','5' give 0x45; "0x45<br>" stops at '<' with the same value.
  for (char c : text) {
    if (c == 'x' || c == 'X') {  // "0x45": the value starts again, in hexadecimal
      code = 0;
      hex = true;
      continue;
    }
    int digit = hex ? common::HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) break;
    // Computed in 64 bits so a value past 32 bits is caught: parsing stops and keeps the last
    // value that fitted.
    uint64_t next = uint64_t{code} * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    if (next > 0xFFFFFFFFu) break;
    code = static_cast<uint32_t>(next);
  }
  // A code that parsed to 0 cannot accept a denied answer: "PreAuth=Deny" with "SMPPErrorCode=0"
  // refuses as throttled.
  if (code == 0 && deny) return kPreAuthThrottled;
  return code;
}

bool IsAccountingRoute(std::string_view name) {
  // Keeps an empty name from matching a connection whose RouteName is empty.
  if (name.empty()) return false;
  for (const ConfiguredConnection& c : GetConfiguredConnections()) {
    if (common::EqualsNoCase(c.name, name)) return true;
    // Read from the connection's own profile section, and consulted only when the connection name
    // itself did not match.
    std::string route = pradlo::SMSIniGetProfileString(FormatLinkName(c.name), "RouteName");
    if (!route.empty() && common::EqualsNoCase(route, name)) return true;
  }
  return false;
}

uint32_t SMSAccountingPreAuth(std::string_view type, const AccountingFields& message,
                              uint32_t message_count, std::string_view requested_route,
                              std::string* route, std::string* charge, std::string* user_data,
                              std::string* reject_text, bool* answered) {
  // Set before any return, so the early return without a URL and every answered request report a
  // decision; only a failed Fetch clears it below.
  if (answered != nullptr) *answered = true;
  const std::string& base = Settings().SMSAccountingURL;
  if (base.empty()) return 0;
  // Cleared only when a request will be made, so with accounting off the caller's text is
  // untouched. On acceptance it stays empty.
  if (reject_text != nullptr) reject_text->clear();

  uint32_t result = kPreAuthThrottled;  // no answer refuses as throttled
  std::string answer;
  if (Fetch(BuildPreAuthUrl(base, type, message, message_count, requested_route), answer)) {
    result = PreAuthAnswerCode(answer);
  } else if (answered != nullptr) {
    *answered = false;
  }

  if (result != 0 && reject_text != nullptr) {
    std::string text = GetAnswerValue(answer, "RejectMessage=");
    *reject_text = text.empty() ? kDefaultRejectText : text;
  }
  // Filled even on a refusal or a failed request, from whatever answer holds; an absent key gives
  // an empty value.
  if (charge != nullptr) *charge = AnswerCharge(answer);
  if (user_data != nullptr) *user_data = GetAnswerValue(answer, "UserData=");
  if (route != nullptr) *route = AnswerRoute(answer, "SMSAccountingPreAuth");
  return result;
}

uint32_t AccountingPreAuthPerRecip(std::string_view type, const AccountingFields& message,
                                   common::StringList& recipients, uint32_t message_count,
                                   std::string_view requested_route, common::StringList* routes,
                                   common::StringList* charges, common::StringList* user_data,
                                   std::string* reject_text, bool* answered) {
  if (answered != nullptr) *answered = true;
  if (Settings().SMSAccountingURL.empty()) return 0;
  size_t count = common::StringListCount(recipients);
  // Copied so recipient can be replaced for each request without changing the caller's message.
  AccountingFields fields = message;

  if (pradlo::IniValueIsTrue(
          pradlo::SMSIniGetProfileString("ORVIK", "SMSAccountingPreAuthPerRecip"))) {
    // Splits message_count evenly, so 6 over 3 recipients asks MsgCount=2 each. With no recipients
    // the loop does not run, and the zero check only keeps the division defined.
    uint32_t each = count == 0 ? message_count : message_count / static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; ++i) {
      std::optional<std::string_view> recipient = common::StringListGet(recipients, i);
      // An entry the list cannot return is asked for with an empty recipient, which leaves To out
      // of that request.
      fields.recipient = recipient ? std::string(*recipient) : std::string();
      std::string route, charge, data;
      uint32_t result = SMSAccountingPreAuth(type, fields, each, requested_route, &route,
                                             &charge, &data, reject_text, answered);
      // Appended before the refusal check, so the refusing recipient also gets its entries and
      // entry i stays with recipient i.
      if (routes != nullptr) common::StringListAdd(*routes, route);
      if (charges != nullptr) common::StringListAdd(*charges, charge);
      if (user_data != nullptr) common::StringListAdd(*user_data, data);
      // The first refusal stops the loop and later recipients are never asked. answered and
      // reject_text then hold that request's outcome.
      if (result != 0) return result;
    }
    return 0;
  }

  // Past kMaxJoinedRecipients the recipient stays empty, so the shared request carries no To.
  fields.recipient.clear();
  if (count <= kMaxJoinedRecipients) {
    for (size_t i = 0; i < count; ++i) {
      std::optional<std::string_view> recipient = common::StringListGet(recipients, i);
      if (!recipient) break;
      if (i != 0) fields.recipient += ',';
      // Leading blanks of each entry are skipped: "  111" and "222" join as "111,222".
      fields.recipient += recipient->substr(common::SkipBlanks(*recipient));
    }
  }
  // Null outputs: one answer shared by all recipients gives none of them a route, charge or user
  // data, and the caller's lists stay as they were.
  return SMSAccountingPreAuth(type, fields, message_count, requested_route, nullptr, nullptr,
                              nullptr, reject_text, answered);
}

void SMSAccountingCallback(std::string_view type, const AccountingFields& message,
                           const AccountingEvent& event, std::string* out_route) {
  const std::string& base = Settings().SMSAccountingURL;
  if (base.empty()) return;
  std::string answer;
  // A failed notification is dropped, and out_route is left as it was.
  if (!Fetch(BuildNotificationUrl(base, type, message, event), answer)) return;
  // Only a submission's notification may steer the route; for other types out_route keeps its
  // value.
  if (out_route != nullptr && common::EqualsNoCase(type, "SMSSend")) {
    *out_route = AnswerRoute(answer, "SMSAccountingCallback");
  }
}

void AccountingCallbackWithStatus(std::string_view type, const AccountingFields& message,
                                  AccountingEvent event, std::string_view result_text) {
  size_t mark = result_text.find(" -- ");
  if (mark == std::string_view::npos) {
    event.status = std::string(result_text);
    // event is a copy, so the caller's event is unchanged. Without the separator, any connection
    // the caller set is cleared.
    event.connection.clear();
  } else {
    event.status = std::string(result_text.substr(0, mark));
    std::string_view rest = result_text.substr(mark + 4);
    event.connection = std::string(rest.substr(common::SkipBlanks(rest)));
  }
  SMSAccountingCallback(type, message, event);
}

AccountingFields AccountingFieldsOf(const SmsMessage& message, std::string_view user) {
  AccountingFields fields;
  fields.user = user;
  fields.recipient = message.PhoneNumber;
  fields.sender = message.Sender;
  fields.binary = message.Binary;
  fields.pid = message.PID;
  fields.dcs = message.DCS;
  fields.udh = message.UDH;
  fields.data = message.Data;
  // submit_address is not taken from the message and stays empty, so SubmitIP is left out unless
  // the caller fills it.
  fields.receipt_requested = (message.MessageFlags & kFlagReceiptRequested) != 0;
  return fields;
}

}  // namespace gw
