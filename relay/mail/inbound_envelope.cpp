// The router's header pass; see inbound_envelope.h.
#include "relay/mail/inbound_envelope.h"

#include "common/strings/strings.h"
#include "common/text/charsets.h"
#include "relay/mail/mail_header_block.h"
#include "relay/mail/mime_extract.h"
#include "relay/mms/addresses.h"

namespace relay {
namespace {

constexpr size_t kMaxFrom = 250;
constexpr size_t kMaxSubject = 49;
constexpr size_t kMaxAuthUser = 499;
constexpr size_t kMaxVaspAccount = 199;
constexpr size_t kMaxShort = 49;
constexpr size_t kMaxId = 249;
constexpr size_t kMaxMessageType = 149;
constexpr size_t kMaxApplic = 99;

// Quotes and angle brackets removed from an id.
std::string IdValue(std::string_view value) {
  std::string out;
  // The value is first read at four times kMaxId, so the quotes and brackets stripped below do not
  // eat into the final length. It is then right-trimmed and cut to kMaxId on a UTF-8 boundary. For
  // example, "<abc@x>" becomes abc@x.
  for (char c : HeaderText(value, 4 * kMaxId)) {
    if (c != '"' && c != '<' && c != '>') out.push_back(c);
  }
  common::TrimRight(out);
  common::CutAtUtf8Boundary(out, kMaxId);
  return out;
}

bool Field(std::string_view line, std::string_view name, std::string_view& value) {
  // The name matches case-insensitively only when a colon follows it directly, so "Toxic:" or "To
  // :" is never taken as To. A line no longer than the name fails. The value keeps any blank after
  // the colon: "cc: a@b" with name Cc gives " a@b".
  if (line.size() <= name.size() || !common::StartsWithNoCase(line, name) || line[name.size()] != ':') return false;
  value = line.substr(name.size() + 1);
  return true;
}

std::string FirstAddress(std::string_view value) {
  // This is only the bare address of the first entry, or an empty string when no entry has an
  // address.
  auto list = SplitAddressList(value);
  return list.empty() ? std::string() : list.front().second;
}

bool IsSystemUser(std::string_view value, const EnvelopeSettings& settings) {
  // "system-user" always counts, and configured names are added to it. Empty configured entries
  // are skipped, so they never match an empty local part.
  if (common::EqualsNoCase(value, "system-user")) return true;
  for (const std::string& user : settings.system_users) {
    if (!user.empty() && common::EqualsNoCase(value, user)) return true;
  }
  return false;
}

// The local part when the address is at one of our domains.
std::string_view LocalName(std::string_view address, const EnvelopeSettings& settings) {
  // rfind takes the last '@'. With domain_name D, "123@D" gives 123. An address without '@', or at
  // any other domain, comes back whole and is compared as written.
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return address;
  const std::string_view domain = address.substr(at + 1);
  if ((!settings.domain_name.empty() && common::EqualsNoCase(domain, settings.domain_name)) ||
      (!settings.host_name.empty() && common::EqualsNoCase(domain, settings.host_name))) {
    return address.substr(0, at);
  }
  return address;
}

void Push(std::vector<std::string>& list, std::string value) {
  // Empty values are dropped, and each list stops at kMaxMailRecipients. Values past the limit are
  // lost without notice.
  if (!value.empty() && list.size() < kMaxMailRecipients) list.push_back(std::move(value));
}

void AddMmsRecipient(RouterEnvelope& env, std::string value, const EnvelopeSettings& settings) {
  // A provider's route stays; any other class is cut, so a peer never
  // chooses how a local number is delivered (a push or an SMS link instead
  // of the MMS): it becomes a handset recipient.
  if (common::FindNoCase(value, "/TYPE=VASP:") == common::kNone) {
    const size_t suffix = common::FindNoCase(value, "/TYPE=");
    if (suffix != common::kNone) value.erase(suffix - 6);  // (past the match)
  }
  // A system user adds no recipient; it only marks the mail as addressed to the system, which
  // later makes To:, Cc: and Bcc: count as recipients.
  if (IsSystemUser(LocalName(value, settings), settings)) {
    env.addressed_to_system = true;
    return;
  }
  // An address with no class gets /TYPE=PLMN, so 4412345 becomes 4412345/TYPE=PLMN. A kept VASP
  // route keeps its own suffix.
  if (common::FindNoCase(value, "/TYPE=") == common::kNone) value += "/TYPE=PLMN";
  Push(env.mms_recipients, value);
}

void AddEnvelopeRecipient(RouterEnvelope& env, std::string_view raw, const EnvelopeSettings& settings) {
  // The value is capped at 4096 bytes. Trailing commas, then trailing blanks, are removed before
  // prefix matching, so "SMS:123 ," ends as SMS:123.
  std::string value = HeaderText(raw, 4096);
  while (!value.empty() && value.back() == ',') value.pop_back();
  common::TrimRight(value);
  struct Prefix {
    const char* text;
    std::vector<std::string> RouterEnvelope::*list;
  };
  // This maps each prefix to its envelope member. The first prefix that matches wins, and the text
  // after it is reduced to its address spec.
  static const Prefix kLists[] = {{"SMS:", &RouterEnvelope::sms_recipients},
                                  {"LOCALEMAIL:", &RouterEnvelope::mailbox_recipients},
                                  {"REMOTEEMAIL:", &RouterEnvelope::remote_recipients}};
  for (const Prefix& p : kLists) {
    if (common::StartsWithNoCase(value, p.text)) {
      Push(env.*p.list, ExtractAddressSpec(std::string_view(value).substr(std::string_view(p.text).size())));
      return;
    }
  }
  // Both prefixes are five bytes, so substr(5) removes either one. An empty address adds nothing.
  // The early return keeps these values away from the MMS class handling below.
  if (common::StartsWithNoCase(value, "WAPP:") || common::StartsWithNoCase(value, "SMSP:")) {
    const std::string address = ExtractAddressSpec(std::string_view(value).substr(5));
    const char* suffix = common::StartsWithNoCase(value, "WAPP:") ? "/TYPE=WAPP" : "/TYPE=SMSP";
    if (!address.empty()) Push(env.mms_recipients, address + suffix);
    return;
  }
  // A value with none of the prefixes is taken as a handset address and goes through the class
  // checks in AddMmsRecipient.
  const std::string address = ExtractAddressSpec(value);
  if (!address.empty()) AddMmsRecipient(env, address, settings);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SplitAddressList(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  // A comma splits the list only outside quotes, angle brackets and parentheses. The checks
  // against zero ignore unbalanced closing brackets.
  int angle = 0, paren = 0;
  bool quoted = false;
  // take slices [start, end) and moves start past the separator. quoted can be true here only for
  // a last item whose quote never closed.
  auto take = [&](size_t end) {
    std::string_view item = value.substr(start, end - start);
    // A group "name: a, b;" gives its members.
    if (!quoted && item.find('<') == std::string_view::npos) {
      const size_t colon = item.find(':');
      if (colon != std::string_view::npos && item.find('"') == std::string_view::npos &&
          item.find('@') != std::string_view::npos && item.find('@') > colon) {
        item = item.substr(colon + 1);
      }
    }
    while (!item.empty() && (item.back() == ';' || item.back() == ' ')) item.remove_suffix(1);
    std::string address = ExtractAddressSpec(item);
    // Items without an address give no entry. The text is kept as written, capped at 4 × kMaxFrom,
    // for display-name extraction.
    if (!address.empty()) out.emplace_back(HeaderText(item, kMaxFrom * 4), address);
    start = end + 1;
  };
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      // A backslash inside quotes skips the next byte, so \" does not end the quote.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++paren;
    } else if (c == ')' && paren > 0) {
      --paren;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>' && angle > 0) {
      --angle;
    } else if (c == ',' && angle == 0 && paren == 0) {
      take(i);
    }
  }
  // The last item has no comma after it, so it is taken here.
  take(value.size());
  return out;
}

// The entries are views into mail, continuation lines included, so mail must outlive them.
std::vector<std::string_view> HeaderLines(std::string_view mail) {
  std::vector<std::string_view> lines;
  MailHeaderReader reader(mail);
  std::string_view line;
  while (reader.Next(&line)) lines.push_back(line);
  return lines;
}

InboundMailKind KindOfMessageType(std::string_view type) {
  // Names are compared without case. MM4 request names and MMS PDU names map to the same kinds.
  if (common::EqualsNoCase(type, "MM4_delivery_report.REQ") || common::EqualsNoCase(type, "m-delivery-ind")) {
    return InboundMailKind::DeliveryReport;
  }
  if (common::EqualsNoCase(type, "MM4_read_reply_report.REQ") || common::EqualsNoCase(type, "m-read-orig-ind") ||
      common::EqualsNoCase(type, "m-read-rec-ind")) {
    return InboundMailKind::ReadReport;
  }
  if (common::EqualsNoCase(type, "MM4_forward.RES")) return InboundMailKind::ForwardAck;
  // Any other MM4_….RES is OtherAck. The size check of 8 keeps the prefix and the suffix from
  // overlapping, so "MM4_RES" is not matched.
  if (type.size() >= 8 && common::StartsWithNoCase(type, "MM4_") &&
      common::EqualsNoCase(type.substr(type.size() - 4), ".RES")) {
    return InboundMailKind::OtherAck;
  }
  // Anything else, an empty type included, is an ordinary message.
  return InboundMailKind::Message;
}

RouterEnvelope ParseInboundMail(std::string_view mail, const EnvelopeSettings& settings) {
  RouterEnvelope env;
  // Folded fields arrive as single strings. The body offset is taken from the same text.
  const std::vector<std::string> fields = UnfoldHeaderFields(mail);
  env.body_offset = BodyOffset(mail);

  // To:, Cc: and Bcc: values wait until every field is read. Whether they count as recipients
  // depends on addressed_to_system, which an X-QUIB-RCPT-TO line anywhere in the block may set.
  std::vector<std::string> header_recipients;
  for (const std::string& field : fields) {
    std::string_view v;
    // Every envelope recipient line adds its recipients. Most other fields keep the last
    // occurrence.
    if (Field(field, "X-QUIB-RCPT-TO", v)) {
      AddEnvelopeRecipient(env, v, settings);
    } else if (Field(field, "To", v) || Field(field, "Cc", v) || Field(field, "Bcc", v)) {
      header_recipients.emplace_back(v);
    } else if (Field(field, "From", v)) {
      // The first From: wins, and later ones are ignored.
      if (env.from.empty()) {
        env.from = HeaderText(FirstAddress(v), kMaxFrom);
        // A phone-number local part at domain_name loses its domain: "+123@D" gives +123.
        // host_name is not checked here.
        const size_t at = env.from.rfind('@');
        if (at != std::string::npos && !settings.domain_name.empty() &&
            common::EqualsNoCase(std::string_view(env.from).substr(at + 1), settings.domain_name) &&
            IsPhoneNumberAddress(std::string_view(env.from).substr(0, at))) {
          env.from.resize(at);
        }
      }
    } else if (Field(field, "Sender", v)) {
      if (env.sender.empty()) env.sender = HeaderText(FirstAddress(v), kMaxFrom);
    } else if (Field(field, "X-QUIB-ENV-MAIL-FROM", v)) {
      if (env.envelope_sender.empty()) env.envelope_sender = HeaderText(FirstAddress(v), kMaxFrom);
    } else if (Field(field, "Subject", v)) {
      // Encoded words are decoded on text capped at 4096 bytes, and only the UTF-8 result is cut
      // to kMaxSubject.
      std::string subject = HeaderText(v, 4096);
      common::DecodeHeaderTextToUtf8(subject);
      env.subject = HeaderText(subject, kMaxSubject);
    } else if (Field(field, "X-QUIB-Auth-User", v)) {
      std::string user = HeaderText(v, kMaxAuthUser);
      // The "VASP:" prefix picks a provider account. The two account fields exclude each other,
      // and the last such line decides.
      if (common::StartsWithNoCase(user, "VASP:")) {
        env.vasp_account = HeaderText(std::string_view(user).substr(5), kMaxVaspAccount);
        env.auth_user.clear();
      } else {
        env.auth_user = user;
        env.vasp_account.clear();
      }
    } else if (Field(field, "X-QUIB-Received-From", v)) {
      env.client_address = HeaderText(v, kMaxShort);
    } else if (Field(field, "X-QUIB-Anonymous", v)) {
      env.anonymous = common::IsTrueValue(HeaderText(v, kMaxShort));
    } else if (Field(field, "X-QUIB-Quota-Counted", v)) {
      env.quota_counted = common::IsTrueValue(HeaderText(v, kMaxShort));
    } else if (Field(field, "X-QUIB-Sender-Override", v)) {
      env.sender_override = HeaderText(v, kMaxShort);
    } else if (Field(field, "X-Mms-Message-ID", v)) {
      env.message_id = IdValue(v);
    } else if (Field(field, "X-Mms-Transaction-ID", v)) {
      env.transaction_id = IdValue(v);
    } else if (Field(field, "References", v)) {
      env.references = IdValue(v);
    } else if (Field(field, "X-Mms-Status", v) || Field(field, "X-Mms-MM-Status-Code", v)) {
      env.status = HeaderText(v, kMaxShort);
    } else if (Field(field, "X-Mms-Read-Status", v)) {
      env.read_status = HeaderText(v, kMaxShort);
    } else if (Field(field, "X-Mms-Request-Status-Code", v)) {
      env.request_status = HeaderText(v, kMaxShort);
    } else if (Field(field, "X-Mms-Originator-System", v)) {
      env.originator_system = HeaderText(v, kMaxId);
    } else if (Field(field, "X-Mms-Message-Type", v)) {
      env.message_type = HeaderText(v, kMaxMessageType);
    } else if (Field(field, "X-Mms-Ack-Request", v) || Field(field, "X-Mms-Acq-Request", v)) {
      // Repeated headers are OR-ed, so once a request is true it stays true.
      env.ack_requested = env.ack_requested || common::IsTrueValue(HeaderText(v, kMaxShort));
    } else if (Field(field, "Return-Receipt-To", v) || Field(field, "Disposition-Notification-To", v)) {
      // The mere presence of either header asks for a report, whatever its value.
      env.delivery_report_requested = true;
    } else if (Field(field, "X-Mms-Delivery-Report", v) || Field(field, "Delivery-Report", v)) {
      env.delivery_report_requested = env.delivery_report_requested || common::IsTrueValue(HeaderText(v, kMaxShort));
    } else if (Field(field, "X-Mms-Read-Reply", v)) {
      env.read_reply_requested = env.read_reply_requested || common::IsTrueValue(HeaderText(v, kMaxShort));
    } else if (Field(field, "X-Mms-Applic-ID", v)) {
      env.applic_id = HeaderText(v, kMaxApplic);
    } else if (Field(field, "X-Mms-Reply-Applic-ID", v)) {
      env.reply_applic_id = HeaderText(v, kMaxApplic);
    } else if (Field(field, "X-Mms-Aux-Applic-Info", v)) {
      env.aux_applic_info = HeaderText(v, kMaxApplic);
    } else if (Field(field, "Content-Type", v)) {
      // The last Content-Type decides whether the mail is a disposition notice.
      const std::string type = HeaderText(v, 4096);
      env.disposition_notice = common::StartsWithNoCase(type, "multipart/report") ||
                               common::StartsWithNoCase(type, "message/disposition-notification");
    }
  }
  // To:, Cc: and Bcc: name recipients only in mail to the system (MM4);
  // otherwise they tell the names the sender uses.
  for (const std::string& value : header_recipients) {
    // In mail to the system, these addresses go through the same class handling as envelope
    // recipients.
    for (const auto& [text, address] : SplitAddressList(value)) {
      if (env.addressed_to_system) {
        AddMmsRecipient(env, address, settings);
        continue;
      }
      // The name is kept only when it differs from both the address and its local part. The
      // comparison is case-sensitive: "Bob <bob@x>" is kept, "bob <bob@x>" is not.
      const std::string name = HeaderText(ExtractDisplayName(text), 255);
      // Without an '@', find gives npos and the local part is the whole address.
      const std::string_view local = std::string_view(address).substr(0, address.find('@'));
      if (!name.empty() && name != address && name != local) env.names_seen.emplace_back(address, name);
    }
  }
  // The kind comes from the last X-Mms-Message-Type seen. When there is none, the type is empty
  // and the kind is Message.
  env.kind = KindOfMessageType(env.message_type);
  return env;
}

}  // namespace relay
