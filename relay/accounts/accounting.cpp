// The relay's accounting callbacks. See the header.
#include "relay/accounts/accounting.h"

#include "common/http/accounting_url.h"
#include "common/mime/mms_headers.h"
#include "common/strings/placeholders.h"
#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/text_utils.h"
#include "relay/net/http_client.h"

namespace relay {
namespace {

// Cap on each address in a joined recipient list and on each extra header value.
constexpr size_t kMaxAddress = 499;
// Longest MMS accounting URL; a parameter that would pass it is left out whole.
constexpr size_t kMaxMmsUrl = 32767;
// With more recipients than this a pre-authorisation leaves To (and VASP) out.
constexpr size_t kMaxListedRecipients = 100;
// Longest SMS accounting URL; a URL still over it after building is not sent.
constexpr size_t kMaxSmsUrl = 1023;
// Cap on the server's RejectMessage text passed back as the refusal.
constexpr size_t kMaxRejectText = 100;
constexpr char kMessageRejected[] = "Message rejected";
// Refusal text for every SMS pre-authorisation that cannot be sent, fails or is denied.
constexpr char kSmsRefusal[] = "Quota exceeded for account";

// The relay's escape form: control characters and DEL never reach a URL.
void AddUrlParameter(std::string& url, std::string_view name, std::string_view value) {
  common::AddUrlParameter(url, name, value, common::UrlEscapeForm::kRelay);
}

// The same within limit characters: a parameter that would pass it is left
// out whole.
void AddUrlParameterWithin(std::string& url, size_t limit, std::string_view name,
                           std::string_view value) {
  common::AddUrlParameterWithin(url, limit, name, value, common::UrlEscapeForm::kRelay);
}

std::string_view CutAtType(std::string_view address) {
  const size_t at = common::FindNoCase(address, "/TYPE=");
  return at == common::kNone ? address : address.substr(0, at - 6);
}

std::string_view AccountName(std::string_view sender) { return sender.substr(5); }

// The value of an extra header: the line of that name, or for an MMS
// header named in full ("X-Mms-Message-Class") the line of the message's
// header text, which drops the "X-Mms-" ("Message-class").
std::string ExtraHeaderValue(std::string_view headers, std::string_view name) {
  std::string value = common::GetHeaderText(headers, std::string(name) + ":", 31, kMaxAddress);
  constexpr std::string_view kMmsPrefix = "X-Mms-";
  // The fallback runs only when the full name found nothing and some name remains after the
  // prefix: "X-Mms-Message-Class" is looked up again as "Message-Class:".
  if (value.empty() && name.size() > kMmsPrefix.size() &&
      common::StartsWithNoCase(name, kMmsPrefix)) {
    value = common::GetHeaderText(headers, std::string(name.substr(kMmsPrefix.size())) + ":", 31,
                                  kMaxAddress);
  }
  // With trailing blanks removed, a value made only of blanks comes back empty and is not sent.
  common::TrimRight(value);
  return value;
}

// "&<name>=<value>" for each AccountingExtraHeaders name with a value, each
// while the URL stays within the MMS limit.
void AddExtraHeaders(std::string& url, std::string_view headers) {
  // Without header text no name can have a value, so the setting is not parsed at all.
  if (headers.empty()) return;
  std::string_view names = Settings().AccountingExtraHeaders;
  while (!names.empty()) {
    size_t comma = names.find(',');
    std::string_view name = names.substr(0, comma);
    // Splits the setting on commas, so "a, b" gives "a" and "b" after the trims; empty names, as
    // from ",,", are skipped.
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) continue;
    std::string value = ExtraHeaderValue(headers, name);
    if (!value.empty()) {
      // The name comes from the setting, so it is escaped like a value. Each parameter is dropped
      // whole when it would pass kMaxMmsUrl, so a later, shorter one may still fit.
      AddUrlParameterWithin(url, kMaxMmsUrl,
                            common::UrlEscapeValue(name, common::UrlEscapeForm::kRelay), value);
    }
  }
}

common::KeepAlivePool* PoolFor(KeepAlivePoolKind kind, bool keep_alive) {
  // A pool is passed only when the keep-alive setting for that kind of callback is on.
  return keep_alive ? &KeepAlivePoolOf(kind) : nullptr;
}

// MMS callbacks use the MMS keep-alive setting and pool, FetchSms the SMS ones; both share
// kAccountingTimeoutSeconds.
bool FetchMms(const std::string& url, std::string& answer) {
  return common::FetchCallbackUrl(
      url, PoolFor(KeepAlivePoolKind::kMmsAccounting, Settings().AccountingKeepAlive),
      kAccountingTimeoutSeconds, answer);
}

bool FetchSms(const std::string& url, std::string& answer) {
  return common::FetchCallbackUrl(
      url, PoolFor(KeepAlivePoolKind::kSmsAccounting, Settings().SmsAccountingKeepAlive),
      kAccountingTimeoutSeconds, answer);
}

// The recipient list cut at "/TYPE=", and the route list when any routes;
// count is the number of recipients.
void RecipientLists(std::string_view recipients, std::string& to, std::string& vasp,
                    bool& any_route, size_t& count) {
  // The flag and count are reset here, but to and vasp are only appended to, so callers pass them
  // empty.
  any_route = false;
  count = 0;
  bool first = true;
  while (true) {
    // One count per comma-separated item: a list without commas counts 1, and "a,b" counts 2.
    ++count;
    const size_t comma = recipients.find(',');
    std::string_view one = recipients.substr(0, comma);
    // Both lists get a comma for every recipient, so the nth entry of vasp belongs to the nth of
    // to; a recipient without a route leaves an empty entry.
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
  // Capped at 249 characters before the '@' is looked for, so an '@' past the cap is not seen.
  std::string_view id = message_id.substr(0, 249);
  const size_t at = id.find('@');
  if (at != std::string_view::npos) {
    const std::string host = GetHostName();
    // An id such as "abc@host" goes out as "abc" when the part after '@' matches GetHostName
    // ignoring case; ids with other domains are kept whole.
    if (!host.empty() && common::EqualsNoCase(id.substr(at + 1), host)) id = id.substr(0, at);
  }
  // The route is sent as the VASP parameter; no VASP sender and no extra headers go with these
  // events.
  MMSAccountingCallback(event, sender, recipient, id, size, route, {}, {});
}

}  // namespace

std::string AccountingHeaderText(std::span<const uint8_t> pdu, std::string_view request_headers) {
  // Returns empty when no extra headers are configured or MMS accounting is off, so the PDU is
  // rendered only when AddExtraHeaders could use the text.
  if (Settings().AccountingExtraHeaders.empty() || Settings().MMSAccountingURL.empty()) return {};
  common::MmsHeaderOptions options;
  options.skip_recipients = true;  // the callbacks name them; a long list would only weigh
  common::MmsHeaderText rendered;
  common::RenderMmsHeaders(pdu.data(), pdu.data() + pdu.size(), options, rendered);
  std::string text;
  for (const std::string& line : rendered.lines) {
    text += line;
    text += "\r\n";
  }
  // The request's lines follow (its first line names no header); its empty
  // line ends the block. Without one, the block ends here.
  const std::string_view block = request_headers.substr(0, common::GetHeaderBlockLength(request_headers));
  // Ends the text with the request's header block, or with an empty line when there is none, so
  // the result always ends as a header block does.
  text += block.empty() ? std::string_view("\r\n") : block;
  return text;
}

std::string JoinRecipientLines(const std::vector<std::string>& lines) {
  std::string joined;
  bool first = true;
  for (const std::string& line : lines) {
    // Empty lines add no entry, so no empty item appears between commas.
    if (line.empty()) continue;
    std::string_view text = line;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // At most one prefix is removed, matched ignoring case: " To: x" gives "x".
    if (common::StartsWithNoCase(text, "TO:") || common::StartsWithNoCase(text, "CC:")) {
      text.remove_prefix(3);
    } else if (common::StartsWithNoCase(text, "BCC:")) {
      text.remove_prefix(4);
    }
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!first) joined += ',';
    first = false;
    // Each address is capped at kMaxAddress characters.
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
    // This search is case-sensitive. The first recipient marked "/TYPE=DENY" refuses the whole
    // message, and the error names the address before the marker.
    const size_t deny = one.find("/TYPE=DENY");
    if (deny != std::string_view::npos) {
      if (error != nullptr) *error = "Unsupported recipient - " + std::string(one.substr(0, deny));
      return false;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Without an MMS accounting URL the DENY check above is the only test.
  if (Settings().MMSAccountingURL.empty()) return true;
  return MMSPreAuthCallback(event, sender, joined, message_count, size, vasp_sender, headers,
                            error);
}

std::string BuildMmsPreAuthUrl(std::string_view url, std::string_view event,
                               std::string_view sender, std::string_view recipients,
                               uint32_t message_count, uint64_t size,
                               std::string_view vasp_sender, std::string_view headers) {
  // The count and the size, on which the server decides, go whatever else
  // the request holds: room is kept for them, and what would not fit
  // beside them is left out whole.
  std::string decision = "&MsgCount=" + std::to_string(message_count);
  // A size of zero is left out.
  if (size != 0) decision += "&Size=" + std::to_string(size);
  // Reserving the decision's length lets every parameter added before it fit beside it, so the URL
  // is within kMaxMmsUrl when the extra headers start.
  const size_t limit = kMaxMmsUrl - decision.size();

  std::string out = common::StartCallbackUrl(url) + "PreAuth=Yes&Type=";
  out += common::UrlEscapeValue(event, common::UrlEscapeForm::kRelay);
  // A VASP account sends the VASP sender as From and its account name as VASPIN; any other sender
  // goes as From, with the VASP sender as VaspSender.
  if (IsVaspAccount(sender)) {
    AddUrlParameterWithin(out, limit, "From", CutAtType(vasp_sender));
    AddUrlParameterWithin(out, limit, "VASPIN", AccountName(sender));
  } else {
    AddUrlParameterWithin(out, limit, "From", sender);
    AddUrlParameterWithin(out, limit, "VaspSender", CutAtType(vasp_sender));
  }
  if (!recipients.empty()) {
    std::string to, vasp;
    bool any_route = false;
    size_t count = 0;
    RecipientLists(recipients, to, vasp, any_route, count);
    // A long list goes out (as the gateway leaves To out), never a part of
    // it: the server would take a part for the whole.
    if (count <= kMaxListedRecipients) {
      // To and VASP are built apart and added as one piece only when the whole piece fits within
      // limit.
      std::string lists;
      AddUrlParameter(lists, "To", to);
      if (any_route) AddUrlParameter(lists, "VASP", vasp);
      if (out.size() + lists.size() <= limit) out += lists;
    }
  }
  // Always added, whatever was left out before it.
  out += decision;
  // Extra headers fill whatever room is left up to kMaxMmsUrl.
  AddExtraHeaders(out, headers);
  return out;
}

std::string BuildMmsAccountingUrl(std::string_view url, std::string_view event,
                                  std::string_view sender, std::string_view recipient,
                                  std::string_view message_id, uint64_t size,
                                  std::string_view vasp, std::string_view vasp_sender,
                                  std::string_view headers) {
  // Reserves room for Size alone, as the pre-auth URL does for its decision; a zero size sends
  // nothing.
  const std::string size_text = size != 0 ? "&Size=" + std::to_string(size) : std::string();
  const size_t limit = kMaxMmsUrl - size_text.size();
  std::string out = common::StartCallbackUrl(url) + "Type=";
  out += common::UrlEscapeValue(event, common::UrlEscapeForm::kRelay);
  if (IsVaspAccount(sender)) {
    AddUrlParameterWithin(out, limit, "From", CutAtType(vasp_sender));
    AddUrlParameterWithin(out, limit, "VASPIN", AccountName(sender));
    AddUrlParameterWithin(out, limit, "VASP", vasp);
  } else {
    AddUrlParameterWithin(out, limit, "From", sender);
    AddUrlParameterWithin(out, limit, "VASP", vasp);
    AddUrlParameterWithin(out, limit, "VaspSender", CutAtType(vasp_sender));
  }
  // Added after the account parameters, so when room runs short these are the ones left out.
  AddUrlParameterWithin(out, limit, "To", CutAtType(recipient));
  AddUrlParameterWithin(out, limit, "MessageID", message_id);
  out += size_text;
  AddExtraHeaders(out, headers);
  return out;
}

std::string BuildSmsAccountingUrl(std::string_view url, bool pre_auth, std::string_view event,
                                  std::string_view from, std::string_view to,
                                  uint32_t message_count, std::string_view message_id) {
  std::string out = common::StartCallbackUrl(url);
  // Only pre-authorisation sends PreAuth=Yes and MsgCount; accounting events send neither.
  out += pre_auth ? "PreAuth=Yes&Type=" : "Type=";
  out += common::UrlEscapeValue(event, common::UrlEscapeForm::kRelay);
  // Parameters that would pass the limit are left out whole.
  auto add = [&out](std::string_view name, std::string_view value) {
    AddUrlParameterWithin(out, kMaxSmsUrl, name, value);
  };
  add("From", from);
  add("To", to);
  if (pre_auth) add("MsgCount", std::to_string(message_count));
  add("MessageID", message_id);
  // If the base URL and type alone pass kMaxSmsUrl, the empty result tells callers not to fetch.
  if (out.size() > kMaxSmsUrl) out.clear();
  return out;
}

std::string PreAuthRefusal(std::string_view answer) {
  // An empty result means allowed: any answer without "PreAuth=Deny", matched ignoring case,
  // allows the message.
  if (common::FindNoCase(answer, "PreAuth=Deny") == common::kNone) return {};
  bool found = false;
  std::string text = common::GetAnswerValue(answer, "RejectMessage=", &found, 0xFFFF);
  // A missing or blank reject text falls back to "Message rejected"; otherwise leading spaces are
  // dropped and at most 100 characters kept.
  if (!found) return kMessageRejected;
  size_t start = text.find_first_not_of(' ');
  text = start == std::string::npos ? std::string() : text.substr(start, kMaxRejectText);
  return text.empty() ? kMessageRejected : text;
}

bool MMSPreAuthCallback(std::string_view event, std::string_view sender,
                        std::string_view recipients, uint32_t message_count, uint64_t size,
                        std::string_view vasp_sender, std::string_view headers,
                        std::string* error) {
  // A denied route refuses before the server is asked, matched ignoring case; the address is named
  // only when there is a single recipient.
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
  // A failed fetch refuses with the general message, so an unreachable server stops the message.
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
  // The answer is read but never looked at, so an accounting event cannot stop a message.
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
  // An unbuildable URL, a failed fetch or a denial all refuse with kSmsRefusal.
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
  // Accounting events send no count, and the answer is ignored.
  std::string url = BuildSmsAccountingUrl(base, false, event, from, to, 0, message_id);
  std::string answer;
  if (!url.empty()) FetchSms(url, answer);
}

}  // namespace relay
