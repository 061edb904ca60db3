// The relay's accounting callbacks. See the header.
#include "relay/accounts/accounting.h"

#include "common/http/accounting_url.h"
#include "common/strings/placeholders.h"
#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/text_utils.h"
#include "relay/net/http_client.h"

namespace relay {
namespace {

constexpr size_t kMaxAddress = 499;
constexpr size_t kMaxMmsUrl = 32767;
constexpr size_t kMaxSmsUrl = 1023;
constexpr size_t kMaxRejectText = 100;
constexpr char kMessageRejected[] = "Message rejected";
constexpr char kSmsRefusal[] = "Quota exceeded for account";

// The relay's escape form: control characters and DEL never reach a URL.
void AddUrlParameter(std::string& url, std::string_view name, std::string_view value) {
  common::AddUrlParameter(url, name, value, common::UrlEscapeForm::kRelay);
}

std::string_view CutAtType(std::string_view address) {
  const size_t at = common::FindNoCase(address, "/TYPE=");
  return at == common::kNone ? address : address.substr(0, at - 6);
}

std::string_view AccountName(std::string_view sender) { return sender.substr(5); }

// "&<name>=<value>" for each AccountingExtraHeaders name with a value.
void AddExtraHeaders(std::string& url, std::string_view headers) {
  if (headers.empty()) return;
  std::string_view names = Settings().AccountingExtraHeaders;
  while (!names.empty()) {
    size_t comma = names.find(',');
    std::string_view name = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) continue;
    std::string value = common::GetHeaderText(headers, std::string(name) + ":", 31, kMaxAddress);
    common::TrimRight(value);
    if (!value.empty()) {
      AddUrlParameter(url, common::UrlEscapeValue(name, common::UrlEscapeForm::kRelay), value);
    }
  }
}

common::KeepAlivePool* PoolFor(KeepAlivePoolKind kind, bool keep_alive) {
  return keep_alive ? &KeepAlivePoolOf(kind) : nullptr;
}

bool FetchMms(std::string url, std::string& answer) {
  if (url.size() > kMaxMmsUrl) url.resize(kMaxMmsUrl);
  return common::FetchCallbackUrl(
      url, PoolFor(KeepAlivePoolKind::kMmsAccounting, Settings().AccountingKeepAlive),
      kAccountingTimeoutSeconds, answer);
}

bool FetchSms(const std::string& url, std::string& answer) {
  return common::FetchCallbackUrl(
      url, PoolFor(KeepAlivePoolKind::kSmsAccounting, Settings().SmsAccountingKeepAlive),
      kAccountingTimeoutSeconds, answer);
}

// The recipient list cut at "/TYPE=", and the route list when any routes.
void RecipientLists(std::string_view recipients, std::string& to, std::string& vasp,
                    bool& any_route) {
  any_route = false;
  bool first = true;
  while (true) {
    const size_t comma = recipients.find(',');
    std::string_view one = recipients.substr(0, comma);
    if (!first) {
      to += ',';
      vasp += ',';
    }
    first = false;
    to += CutAtType(one);
    const size_t at = common::FindNoCase(one, "/TYPE=VASP:");  // just after the match
    if (at != common::kNone) {
      vasp += one.substr(at);
      any_route = true;
    }
    if (comma == std::string_view::npos) break;
    recipients.remove_prefix(comma + 1);
  }
}

void AccountingMMSOutEvent(std::string_view event, std::string_view sender,
                           std::string_view recipient, std::string_view message_id,
                           uint64_t size, std::string_view route) {
  if (!Settings().MMSAccountingEnableMMSOut) return;
  std::string_view id = message_id.substr(0, 249);
  const size_t at = id.find('@');
  if (at != std::string_view::npos) {
    const std::string host = GetHostName();
    if (!host.empty() && common::EqualsNoCase(id.substr(at + 1), host)) id = id.substr(0, at);
  }
  MMSAccountingCallback(event, sender, recipient, id, size, route, {}, {});
}

}  // namespace

std::string JoinRecipientLines(const std::vector<std::string>& lines) {
  std::string joined;
  bool first = true;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    std::string_view text = line;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (common::StartsWithNoCase(text, "TO:") || common::StartsWithNoCase(text, "CC:")) {
      text.remove_prefix(3);
    } else if (common::StartsWithNoCase(text, "BCC:")) {
      text.remove_prefix(4);
    }
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!first) joined += ',';
    first = false;
    joined += text.substr(0, kMaxAddress);
  }
  return joined;
}

bool AuthoriseRecipients(std::string_view event, std::string_view sender,
                         const std::vector<std::string>& lines, uint32_t message_count,
                         uint64_t size, std::string_view vasp_sender, std::string_view headers,
                         std::string* error) {
  const std::string joined = JoinRecipientLines(lines);
  std::string_view rest = joined;
  while (true) {
    const size_t comma = rest.find(',');
    std::string_view one = rest.substr(0, comma);
    const size_t deny = one.find("/TYPE=DENY");
    if (deny != std::string_view::npos) {
      if (error != nullptr) *error = "Unsupported recipient - " + std::string(one.substr(0, deny));
      return false;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (Settings().MMSAccountingURL.empty()) return true;
  return MMSPreAuthCallback(event, sender, joined, message_count, size, vasp_sender, headers,
                            error);
}

std::string BuildMmsPreAuthUrl(std::string_view url, std::string_view event,
                               std::string_view sender, std::string_view recipients,
                               uint32_t message_count, uint64_t size,
                               std::string_view vasp_sender, std::string_view headers) {
  std::string out = common::StartCallbackUrl(url) + "PreAuth=Yes&Type=";
  out += common::UrlEscapeValue(event, common::UrlEscapeForm::kRelay);
  if (IsVaspAccount(sender)) {
    AddUrlParameter(out, "From", CutAtType(vasp_sender));
    AddUrlParameter(out, "VASPIN", AccountName(sender));
  } else {
    AddUrlParameter(out, "From", sender);
    AddUrlParameter(out, "VaspSender", CutAtType(vasp_sender));
  }
  if (!recipients.empty()) {
    std::string to, vasp;
    bool any_route = false;
    RecipientLists(recipients, to, vasp, any_route);
    AddUrlParameter(out, "To", to);
    if (any_route) AddUrlParameter(out, "VASP", vasp);
  }
  out += "&MsgCount=" + std::to_string(message_count);
  if (size != 0) out += "&Size=" + std::to_string(size);
  AddExtraHeaders(out, headers);
  return out;
}

std::string BuildMmsAccountingUrl(std::string_view url, std::string_view event,
                                  std::string_view sender, std::string_view recipient,
                                  std::string_view message_id, uint64_t size,
                                  std::string_view vasp, std::string_view vasp_sender,
                                  std::string_view headers) {
  std::string out = common::StartCallbackUrl(url) + "Type=";
  out += common::UrlEscapeValue(event, common::UrlEscapeForm::kRelay);
  if (IsVaspAccount(sender)) {
    AddUrlParameter(out, "From", CutAtType(vasp_sender));
    AddUrlParameter(out, "VASPIN", AccountName(sender));
    AddUrlParameter(out, "VASP", vasp);
  } else {
    AddUrlParameter(out, "From", sender);
    AddUrlParameter(out, "VASP", vasp);
    AddUrlParameter(out, "VaspSender", CutAtType(vasp_sender));
  }
  AddUrlParameter(out, "To", CutAtType(recipient));
  AddUrlParameter(out, "MessageID", message_id);
  if (size != 0) out += "&Size=" + std::to_string(size);
  AddExtraHeaders(out, headers);
  return out;
}

std::string BuildSmsAccountingUrl(std::string_view url, bool pre_auth, std::string_view event,
                                  std::string_view from, std::string_view to,
                                  uint32_t message_count, std::string_view message_id) {
  std::string out = common::StartCallbackUrl(url);
  out += pre_auth ? "PreAuth=Yes&Type=" : "Type=";
  out += common::UrlEscapeValue(event, common::UrlEscapeForm::kRelay);
  // Parameters that would pass the limit are left out whole.
  auto add = [&out](std::string_view name, std::string_view value) {
    std::string part;
    AddUrlParameter(part, name, value);
    if (out.size() + part.size() <= kMaxSmsUrl) out += part;
  };
  add("From", from);
  add("To", to);
  if (pre_auth) add("MsgCount", std::to_string(message_count));
  add("MessageID", message_id);
  if (out.size() > kMaxSmsUrl) out.clear();
  return out;
}

std::string PreAuthRefusal(std::string_view answer) {
  if (common::FindNoCase(answer, "PreAuth=Deny") == common::kNone) return {};
  bool found = false;
  std::string text = common::GetAnswerValue(answer, "RejectMessage=", &found, 0xFFFF);
  if (!found) return kMessageRejected;
  size_t start = text.find_first_not_of(' ');
  text = start == std::string::npos ? std::string() : text.substr(start, kMaxRejectText);
  return text.empty() ? kMessageRejected : text;
}

bool MMSPreAuthCallback(std::string_view event, std::string_view sender,
                        std::string_view recipients, uint32_t message_count, uint64_t size,
                        std::string_view vasp_sender, std::string_view headers,
                        std::string* error) {
  const size_t deny = common::FindNoCase(recipients, "/TYPE=DENY");
  if (deny != common::kNone) {
    if (error != nullptr) {
      *error = "Unsupported recipient";
      if (recipients.find(',') == std::string_view::npos) {
        *error += " - " + std::string(recipients.substr(0, deny - 10));
      }
    }
    return false;
  }
  const std::string& base = Settings().MMSAccountingURL;
  if (base.empty()) return true;
  std::string answer;
  if (!FetchMms(BuildMmsPreAuthUrl(base, event, sender, recipients, message_count, size,
                                   vasp_sender, headers),
                answer)) {
    if (error != nullptr) *error = kMessageRejected;
    return false;
  }
  std::string refusal = PreAuthRefusal(answer);
  if (refusal.empty()) return true;
  if (error != nullptr) *error = refusal;
  return false;
}

void MMSAccountingCallback(std::string_view event, std::string_view sender,
                           std::string_view recipient, std::string_view message_id,
                           uint64_t size, std::string_view vasp, std::string_view vasp_sender,
                           std::string_view headers) {
  const std::string& base = Settings().MMSAccountingURL;
  if (base.empty()) return;
  std::string answer;
  FetchMms(BuildMmsAccountingUrl(base, event, sender, recipient, message_id, size, vasp,
                                 vasp_sender, headers),
           answer);
}

void AccountingMMSOut(std::string_view sender, std::string_view recipient,
                      std::string_view message_id, uint64_t size, std::string_view route) {
  AccountingMMSOutEvent("MMSOut", sender, recipient, message_id, size, route);
}

void AccountingMMSOutFailed(std::string_view sender, std::string_view recipient,
                            std::string_view message_id, uint64_t size, std::string_view route) {
  AccountingMMSOutEvent("MMSOutFailed", sender, recipient, message_id, size, route);
}

bool SMSPreAuthCallback(std::string_view event, std::string_view user,
                        std::string_view recipients, uint32_t message_count, std::string* error) {
  const std::string& base = Settings().SMSAccountingURL;
  if (base.empty()) return true;
  std::string answer;
  std::string url = BuildSmsAccountingUrl(base, true, event, user, recipients, message_count, {});
  if (!url.empty() && FetchSms(url, answer) &&
      common::FindNoCase(answer, "PreAuth=Deny") == common::kNone) {
    return true;
  }
  if (error != nullptr) *error = kSmsRefusal;
  return false;
}

void SMSAccountingEvent(std::string_view event, std::string_view from, std::string_view to,
                        std::string_view message_id) {
  const std::string& base = Settings().SMSAccountingURL;
  if (base.empty()) return;
  std::string url = BuildSmsAccountingUrl(base, false, event, from, to, 0, message_id);
  std::string answer;
  if (!url.empty()) FetchSms(url, answer);
}

}  // namespace relay
