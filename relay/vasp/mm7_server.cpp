// The MM7 server; see mm7_server.h.
#include "relay/vasp/mm7_server.h"

#include <optional>
#include <vector>

#include "common/strings/request_text.h"
#include "common/strings/safe_text.h"
#include "common/text/charsets.h"
#include "common/runtime/ip_lists.h"
#include "common/web/login_door.h"
#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "common/strings/xml_scan.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/accounts/accounting.h"
#include "relay/accounts/quotas.h"
#include "relay/core/getters.h"
#include "relay/mms/message_ids.h"
#include "relay/mms/mm7_xml.h"
#include "relay/net/http_server.h"
#include "relay/routing/outbound_routing.h"
#include "relay/vasp/mm7_namespaces.h"
#include "relay/vasp/mm7_responses.h"
#include "relay/vasp/mm7_to_mms.h"

namespace relay {
namespace {

// Tag under which every debug line of this server is logged.
constexpr char kTag[] = "ProcessMM7Request";
// Upper bound on the length of a user name or password: PathCredentials stops copying at this
// length, and Admit does not look up names longer than this.
constexpr size_t kMaxCredential = 250;
// Longest boundary accepted from the Content-Type value; an empty or longer boundary gets the
// "invalid or missing" error.
constexpr size_t kMaxBoundary = 150;
// The placeholder recipient of a delivery that names none when the
// account's MMSRouting gives no address (a reserved, never-routable domain).
constexpr char kPlaceholderRecipient[] = "unaddressed@mm7.invalid";

// The MM7 logins' brake on guessing (common/web/login_door.h).
common::LoginFailures& Mm7LoginFailures() {
  // One static instance shared by every MM7 login on every thread, so failures counted for one
  // request slow later guesses from the same peer.
  static common::LoginFailures failures(common::AddressBrake::RefuseWhileHeld);
  return failures;
}

// The per-account settings read from VASP.INI. default_recipient is left empty unless MMSRouting
// is set.
struct AccountConfig {
  std::string version, schema, service_code, routing, default_recipient;
  bool strip = false;
};

// Each string is truncated, with 249 chars for most keys and 499 for the schema. A missing
// MM7Version falls back to 5.5.0 and a missing schema to the default namespace.
AccountConfig ReadAccountConfig(const std::string& account) {
  const std::string path = GetVaspConfigDir() + "VASPIN/" + account + "/VASP.INI";
  AccountConfig c;
  c.version = pradlo::IniGetString(path, "VASP", "MM7Version").substr(0, 249);
  if (c.version.empty()) c.version = "5.5.0";
  c.schema = pradlo::IniGetString(path, "VASP", "MM7Schema").substr(0, 499);
  if (c.schema.empty()) c.schema = mm7ns::kDefaultSchema;
  c.service_code = pradlo::IniGetString(path, "VASP", "ServiceCode").substr(0, 249);
  c.routing = pradlo::IniGetString(path, "VASP", "MMSRouting").substr(0, 249);
  if (!c.routing.empty()) {
    c.default_recipient = pradlo::IniGetString(path, "VASP", "DefaultRecipient").substr(0, 249);
    if (c.default_recipient.empty()) {
      // A routing value containing '@' is used directly as the recipient. Any other value, such as
      // a bare route name, gets the placeholder instead.
      c.default_recipient = c.routing.find('@') != std::string::npos ? c.routing : kPlaceholderRecipient;
    }
  }
  // StripWhiteSpace forces a one-line answer even when the request's SOAP spans several lines.
  c.strip = common::IsTrueValue(pradlo::IniGetString(path, "VASP", "StripWhiteSpace").substr(0, 8191));
  return c;
}

// User and password of "/mm7/<user>=<password>" in the request line.
void PathCredentials(std::string_view request, std::string& user, std::string& password) {
  // The path starts after the first space, so any method name works. Example: "POST /mm7/vasp1=pw1
  // HTTP/1.1" skips "/mm7" (case-insensitive) and the next '/', giving user "vasp1" and password
  // "pw1". Each value stops at '=', '?', a blank or control char, or the length cap. Only the
  // password also stops at '/'.
  size_t p = request.find(' ');
  if (p == std::string_view::npos) return;
  while (p < request.size() && request[p] == ' ') ++p;
  if (common::StartsWithNoCase(request.substr(p), "/mm7")) p += 4;
  if (p < request.size() && request[p] == '/') ++p;
  auto take = [&](bool stop_at_slash) {
    std::string out;
    while (p < request.size() && static_cast<unsigned char>(request[p]) >= '!' && request[p] != '=' &&
           request[p] != '?' && !(stop_at_slash && request[p] == '/') && out.size() < kMaxCredential) {
      out.push_back(request[p++]);
    }
    return out;
  };
  user = take(false);
  // Without '=', the password is read from wherever the user name stopped, which is normally a
  // blank, so it comes out empty.
  if (p < request.size() && request[p] == '=') ++p;
  password = take(true);
}

// The first-part whitespace rule: a SOAP document written on one line gets
// a one-line answer.
bool WrittenOnOneLine(std::string_view part) {
  // The part still carries its MIME headers, so scanning starts after the header block. A part
  // with no body does not count as one line.
  const size_t block = common::GetHeaderBlockLength(part);
  if (block >= part.size()) return false;
  const std::string_view body = part.substr(block);
  // Every line break must be followed only by whitespace up to the end. So "<a/>\r\n" counts as
  // one line, while "<x>\r\n<a/>" does not.
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\r' && body[i] != '\n') continue;
    size_t j = i;
    while (j < body.size() && static_cast<unsigned char>(body[j]) <= 32) ++j;
    if (j < body.size()) return false;
    i = j;
  }
  return true;
}

// True only when the element exists and has content. An empty element such as <SubmitReq/> does
// not select that transaction kind.
bool Nonempty(std::string_view soap, std::string_view name) {
  const auto content = FindXmlElement(name, 0, soap);
  return content && !content->empty();
}

// What Recognise hands back: the answer to build, and whether its body must lose its CR/LF.
struct Recognised {
  MM7Answer answer;
  bool strip = false;
};

// Skips one CR and one LF.
size_t SkipLineEnd(std::string_view text, size_t p) {
  if (p < text.size() && text[p] == '\r') ++p;
  if (p < text.size() && text[p] == '\n') ++p;
  return p;
}

// Reports are told apart from submissions by the PDU's second byte alone. Both report builders
// exercised by the tests put one of these two values there.
bool IsReport(const DeliveryRequest& delivery) {
  return delivery.pdu.size() >= 2 && (delivery.pdu[1] == 0x86 || delivery.pdu[1] == 0x87);
}

// Routing, then for a submission the quota (checked only: Deliver counts
// it as the message is taken on) and pre-authorisation of every line, for
// a report the pre-authorisation of its one line. A user store that
// cannot tell whether a recipient is local refuses for now (kind
// kTryLater): the provider sends again, and nothing is routed away.
bool RouteAndAuthorise(DeliveryRequest& delivery, std::string& error, MM7Error& kind) {
  // A report is routed and authorised as one line of size 0. A submission carries its PDU size and
  // its real line count.
  const bool report = IsReport(delivery);
  const std::string& account = delivery.sender_account;
  const std::string& sender = delivery.sender_address;
  const uint64_t size = report ? 0 : delivery.pdu.size();
  if (!RouteRecipientLines(account, delivery.recipients, sender, "", size)) {
    error = quibdll::kTryLaterText;
    kind = MM7Error::kTryLater;
    return false;
  }
  const uint32_t count = static_cast<uint32_t>(delivery.recipients.size());
  std::string reason;
  const std::string headers = AccountingHeaderText(delivery.pdu, {});
  // The quota check runs first, and authorisation is skipped when it fails. When a check gives no
  // reason, a generic refusal text is used.
  bool allowed = report ? AuthoriseRecipients("MMSDeliveryReport", account, delivery.recipients, 1, 0, sender,
                                              headers, &reason)
                        : CheckMmsMessageQuota(account, count, true, &reason) &&
                              AuthoriseRecipients("MMSSend", account, delivery.recipients, count, size, sender,
                                                  headers, &reason);
  if (!allowed) error = reason.empty() ? "Message quota exceeded or invalid recipient" : reason;
  return allowed;
}

void Deliver(DeliveryRequest& delivery, MM7DeliverFunction deliver, std::string& error, MM7Error& kind) {
  // Routing or authorisation failures return here with error (and possibly kind) already set, and
  // nothing is delivered.
  if (!RouteAndAuthorise(delivery, error, kind)) return;
  std::string reason;
  // A submission's provider is counted as it is taken on: submissions that
  // passed the check together cannot all pass the limit.
  const CountedDelivery delivered = IsReport(delivery)
      ? (deliver(delivery, &reason) == 1 ? CountedDelivery::kDelivered : CountedDelivery::kNotDelivered)
      : DeliverCountingSender(delivery, deliver, &reason);
  // Success clears any error that conversion may have left. Only a store or write failure turns a
  // delivery failure into kTryLater; other failures keep the kind conversion chose.
  if (delivered == CountedDelivery::kDelivered) {
    error.clear();
  } else if (delivered == CountedDelivery::kOverQuota) {
    error = reason.empty() ? "Message quota exceeded or invalid recipient" : reason;
  } else {
    error = reason.empty() ? "Error Delivering message" : reason;
    if (delivery.store_failed || delivery.write_failed) kind = MM7Error::kTryLater;
  }
}

void Recognise(const PrefixRequest& request, const std::string& account, const quibdll::VaspAccountRecord& record,
               const AccountConfig& config, MM7DeliverFunction deliver, Recognised& r) {
  MM7Answer& a = r.answer;
  // The version, schema and service code are echoed in every answer, including error answers.
  a.mm7_version = config.version;
  a.schema = config.schema;
  a.service_code = config.service_code;
  r.strip = config.strip;
  // The two REL-5 1.x schemas take message ids in escaped form. v0.09 and REL-5 1.0 submissions
  // get no id in their SubmitRsp.
  const bool escaped = common::EqualsNoCase(config.schema, mm7ns::kRel5Mm7_1_1) ||
                       common::EqualsNoCase(config.schema, mm7ns::kRel5Mm7_1_0);
  const bool ids_in_submit = !common::EqualsNoCase(config.schema, mm7ns::kMm7V009) &&
                             !common::EqualsNoCase(config.schema, mm7ns::kRel5Mm7_1_0);
  MM7Context context;
  context.account = account;
  context.record = record;
  context.escaped_ids = escaped;
  context.peer = std::string(request.client_address);
  context.now = plat::NowEpochSeconds();
  // Read receipts are on unless QUIB.INI says otherwise.
  context.read_receipts = common::IsTrueValue(pradlo::QuibIniGetProfileString("QUIB", "EnableReadReceipt", "Yes"));

  const std::string_view text = request.request;
  // header_length is clamped so that a value past the end yields an empty body rather than an
  // out-of-range substr.
  const std::string_view header = text.substr(0, std::min(request.header_length, text.size()));
  const std::string_view body = text.substr(std::min(request.header_length, text.size()));
  std::string& error = a.error;
  // Admission has already passed, so a GET gets a REL-5 error answer rather than an HTTP refusal.
  if (!common::StartsWithNoCase(text, "POST ")) {
    error = "HTTP GET not supported on MM7 interface";
    return;
  }
  // Searching for "\n" + name skips the request line. The offsets below treat FindNoCase as
  // returning the position just past the match, so SkipBlanks starts at the header's value.
  const size_t ct = common::FindNoCase(header, "\nContent-Type:");
  if (ct == common::kNone) {
    error = "Missing Content-type header";
    return;
  }
  size_t ct_end = header.find_first_of("\r\n", ct);
  if (ct_end == std::string_view::npos) ct_end = header.size();
  const std::string_view type = header.substr(common::SkipBlanks(header, ct), ct_end - common::SkipBlanks(header, ct));
  // Tries "TransactionID" and then "Transaction-ID", each capped at 250 chars. Entities are
  // decoded so the answer builder can re-escape them: "&lt;a&amp;b&gt;" comes back unchanged.
  auto transaction = [&](std::string_view soap) {
    std::string id;
    GetXmlElementText("TransactionID", false, soap, 250, id);
    if (id.empty()) GetXmlElementText("Transaction-ID", false, soap, 250, id);
    // Read as text, written back escaped: the answer echoes what was sent.
    common::DecodeXmlEntities(id);
    return id;
  };
  // Plain text/xml can only carry a delivery report or read reply. Here a transaction id is
  // required, while the multipart path below keeps the default id when none is found.
  if (!common::StartsWithNoCase(type, "multipart/")) {
    if (!common::StartsWithNoCase(type, "text/xml")) {
      error = "Unsupported content type in request";
      return;
    }
    const std::string id = transaction(body);
    if (id.empty()) {
      error = "Missing transaction id in request";
      return;
    }
    a.transaction_id = id;
    DeliveryRequest delivery;
    bool converted = false;
    if (FindXmlElement("DeliveryReportReq", 0, body)) {
      a.request = Rel5Request::DeliveryReport;
      converted = ConvertDeliveryReport(body, context, delivery, error, &a.error_kind);
    } else if (FindXmlElement("ReadReplyReq", 0, body)) {
      a.request = Rel5Request::ReadReply;
      converted = ConvertReadReply(body, context, delivery, error, &a.error_kind);
    } else {
      error = "Unsupported MM7 transaction";
      return;
    }
    if (converted) Deliver(delivery, deliver, error, a.error_kind);
    return;
  }

  // The boundary comes from the Content-Type value only.
  const size_t bp = common::FindNoCase(type, "boundary=");
  if (bp == common::kNone) {
    error = "Multipart MIME boundary invalid or missing";
    return;
  }
  // A quoted boundary runs to the matching quote, or to the end of the value if unclosed. An
  // unquoted one stops at ';' or a blank. Example: `boundary="b1"; type="text/xml"` gives b1.
  size_t p = common::SkipBlanks(type, bp);
  std::string boundary;
  if (p < type.size() && (type[p] == '"' || type[p] == '\'')) {
    const char quote = type[p++];
    const size_t end = type.find(quote, p);
    boundary.assign(type.substr(p, (end == std::string_view::npos ? type.size() : end) - p));
  } else {
    while (p < type.size() && static_cast<unsigned char>(type[p]) >= '!' && type[p] != ';') boundary.push_back(type[p++]);
  }
  if (boundary.empty() || boundary.size() > kMaxBoundary) {
    error = "Multipart MIME boundary invalid or missing";
    return;
  }
  const std::string delimiter = "--" + boundary;
  // Delimiters are matched case-insensitively and anywhere in the body, so a preamble before the
  // first one is ignored.
  const size_t first = common::FindNoCase(body, delimiter);
  if (first == common::kNone) {
    error = "Invalid MIME boundary";
    return;
  }
  const size_t soap_start = SkipLineEnd(body, first);
  const size_t second = common::FindNoCase(body, delimiter, soap_start);
  if (second == common::kNone) {
    error = "Closing MIME boundary not found";
    return;
  }
  // second points past the second delimiter, so subtracting its length ends the SOAP part just
  // before it. A CRLF ahead of that delimiter stays in the SOAP part.
  const std::string_view soap = body.substr(soap_start, second - delimiter.size() - soap_start);
  const size_t content_start = SkipLineEnd(body, second);
  if (content_start >= body.size()) {
    error = "Second MIME content part not found";
    return;
  }
  // The closing "--b1--" also matches here, because only its leading "--b1" is searched for.
  const size_t third = common::FindNoCase(body, delimiter, content_start);
  if (third == common::kNone) {
    error = "Closing MIME boundary for second content part not found";
    return;
  }
  size_t content_end = third - delimiter.size();
  // Drops one CRLF before the third delimiter, so the content ends exactly where its data ends.
  if (content_end >= content_start + 2 && body.substr(content_end - 2, 2) == "\r\n") content_end -= 2;
  const std::string_view content = body.substr(content_start, content_end - content_start);

  // A configured strip always holds. Otherwise a one-line SOAP part alone turns stripping on.
  if (!r.strip && WrittenOnOneLine(soap)) r.strip = true;
  const std::string id = transaction(soap);
  if (!id.empty()) a.transaction_id = id;
  std::vector<std::string> lines;
  // REL-5-style recipient elements are collected first. PAP address-value attributes found below
  // are appended to the same list.
  ParseMM7Recipients(soap, lines);

  // The first non-empty element in this order decides the kind. PAP is tried only when none of
  // these six matches.
  enum class Kind { Deliver, MmDeliver, MmSubmit, V009Deliver, V009Submit, Submit, Pap, None } kind = Kind::None;
  if (Nonempty(soap, "DeliverReq")) kind = Kind::Deliver;
  else if (Nonempty(soap, "deliverRequest")) kind = Kind::MmDeliver;
  else if (Nonempty(soap, "submitRequest")) kind = Kind::MmSubmit;
  else if (Nonempty(soap, "MultiMediaDeliver")) kind = Kind::V009Deliver;
  else if (Nonempty(soap, "MultiMediaSubmit")) kind = Kind::V009Submit;
  else if (Nonempty(soap, "SubmitReq")) kind = Kind::Submit;
  // REL-5 kinds record the request type. The other forms record the answer form instead, which
  // decides the shape of the answer.
  switch (kind) {
    case Kind::Deliver: a.request = Rel5Request::Deliver; break;
    case Kind::Submit: a.request = Rel5Request::Submit; break;
    case Kind::MmDeliver: a.form = MM7Form::Mm7Deliver; break;
    case Kind::MmSubmit: a.form = MM7Form::Mm7Submit; break;
    case Kind::V009Deliver: a.form = MM7Form::V009Deliver; break;
    case Kind::V009Submit: a.form = MM7Form::V009Submit; break;
    case Kind::Pap: case Kind::None: break;
  }
  if (kind == Kind::None) {
    std::string name, attr, value;
    // The next search starts at least one char past the last tag, so an empty name still advances
    // the scan.
    for (size_t at = common::XmlNextTag(soap, 0, name); at != common::kNone;
         at = common::XmlNextTag(soap, at + std::max<size_t>(1, name.size()), name)) {
      if (common::EqualsNoCase(name, "push-message")) {
        kind = Kind::Pap;
        // Attributes are numbered from 1 until XmlGetAttributes finds no more. The push-id is
        // capped at 249 chars and decoded, to be re-escaped in the push-response.
        for (unsigned n = 1; common::XmlGetAttributes(soap, at, n, attr, value); ++n) {
          if (common::EqualsNoCase(attr, "push-id")) {
            a.push_id = value.substr(0, 249);
            common::DecodeXmlEntities(a.push_id);
          }
        }
      } else if (common::EqualsNoCase(name, "address")) {
        for (unsigned n = 1; common::XmlGetAttributes(soap, at, n, attr, value); ++n) {
          // CR, LF and NUL are removed, so one attribute value cannot become several recipient
          // lines. Values beyond the recipient-line limit are dropped.
          if (common::EqualsNoCase(attr, "address-value") && lines.size() < kMaxMM7RecipientLines) {
            common::DecodeXmlEntities(value);
            std::string clean;
            for (const char c : value) {
              if (c != '\r' && c != '\n' && c != '\0') clean.push_back(c);
            }
            if (!clean.empty()) lines.push_back(clean);
          }
        }
      }
    }
    if (kind == Kind::Pap) a.form = MM7Form::Pap;
  }
  // A default recipient fills in only for the three deliver kinds. Submissions and PAP pushes with
  // no recipient are refused.
  if (lines.empty() && (kind == Kind::Deliver || kind == Kind::MmDeliver || kind == Kind::V009Deliver) &&
      !config.default_recipient.empty()) {
    lines.push_back(config.default_recipient);
  }
  if (lines.empty()) {
    DebugLog(kTag, "No valid recipients");
    error = "No valid recipients";
    return;
  }
  // AutoBCC is added after the empty check, so it never stands in for missing recipients. It is
  // added only while the list has room.
  std::string auto_bcc = pradlo::QuibIniGetProfileString("QUIB", "AutoBCC");
  common::TrimRight(auto_bcc);
  if (!auto_bcc.empty() && lines.size() < kMaxMM7RecipientLines) lines.push_back("BCC: " + auto_bcc);
  for (const std::string& line : lines) DebugLog("mm7 Recip", line.c_str());

  context.v009 = kind == Kind::V009Deliver || kind == Kind::V009Submit;
  DeliveryRequest delivery;
  bool converted;
  if (kind == Kind::Pap) {
    std::string pap_transaction;
    converted = ConvertPapRequest(content, lines, context, delivery, pap_transaction, error, &a.error_kind);
    // A transaction id from the PAP content replaces any taken from the SOAP part.
    if (!pap_transaction.empty()) a.transaction_id = pap_transaction;
  } else {
    converted = ConvertSubmission(soap, content, lines, context, delivery, error);
  }
  if (!converted) return;
  Deliver(delivery, deliver, error, a.error_kind);
  // A failed delivery answers without a message id. Only a delivery that returned success reaches
  // the id below.
  if (!error.empty()) return;
  std::string id_out = delivery.message_id;
  if (!id_out.empty() && id_out.find('@') == std::string::npos) id_out += "@" + GetHostName();
  // v0.09 submissions always take the plain id. REL-5 SubmitRsp depends on the schema. Every other
  // kind is escaped only for the two REL-5 1.x schemas.
  if (kind == Kind::V009Submit) {
    a.message_id = id_out;
  } else if (kind == Kind::Submit) {
    a.message_id = ids_in_submit ? (escaped ? EscapeMessageId(id_out) : id_out) : std::string();
  } else {
    a.message_id = escaped ? EscapeMessageId(id_out) : id_out;
  }
}

// Admits the caller of request: the TLS requirement, then its credentials
// (Basic, else "/mm7/<user>=<password>", else its address as an account
// without a password). Empty with account and record set when admitted;
// otherwise the refusal's whole answer.
std::string Admit(const PrefixRequest& request, bool over_tls, bool& keep_alive, std::string& account,
                  quibdll::VaspAccountRecord& record) {
  const bool http11 = request.reply_http11;
  // The TLS requirement is checked before any credentials are read, so a plain-text request is
  // refused whether or not it carries a valid login.
  if (!over_tls && common::IsTrueValue(pradlo::QuibIniGetProfileString("QUIB", "MM7SSLRequired"))) {
    DebugLog(kTag, "SSL/TLS is required for MM7 connections");
    return MM7ForbiddenAnswer("SSL/TLS is required for MM7 connections", http11, keep_alive);
  }
  // The peer address is capped at 49 chars. It is used for allowed-address checks, for lookup as
  // an account name and for the login brake.
  const std::string peer(request.client_address.substr(0, 49));
  const std::string_view header = request.request.substr(0, std::min(request.header_length, request.request.size()));
  std::string user, password;
  GetBasicAuthorization(header, user, password);
  // Path credentials are used only when no Basic user is present.
  if (user.empty()) PathCredentials(header, user, password);

  // Passwords go through the brake on guessing: a wrong one is answered
  // late, a right one and a request without one (the challenge) at once.
  account.clear();
  std::string forbidden;
  // Accounts that cannot be read judge nobody: a temporary failure at once,
  // no failed login (matches cannot tell, so the brake counts nothing).
  std::string unread;
  // A known user is admitted on a case-insensitive password match when enabled. An address outside
  // the account's list still admits it, but sets forbidden for a 403. Only an unknown or absent
  // user falls back to an account named after the peer, and that account must have no password. A
  // known user with a wrong password never falls back.
  auto matches = [&]() -> std::optional<bool> {
    const quibdll::Lookup found = !user.empty() && user.size() <= kMaxCredential
                                      ? quibdll::VASPLookUpUser(user, record)
                                      : quibdll::Lookup::kNotFound;
    if (found == quibdll::Lookup::kFailed) {
      unread = user;
      return std::nullopt;
    }
    if (found == quibdll::Lookup::kFound) {
      if (common::EqualsNoCase(password, record.Password()) && record.Enabled()) {
        account = record.Name();
        if (!record.AllowedAddresses().empty() && !common::IsAddressAllowed(peer, record.AllowedAddresses())) {
          forbidden = "Access not allowed for account " + account + " from IP address " + peer;
        }
      }
    } else {
      const quibdll::Lookup by_address = quibdll::VASPLookUpUser(peer, record);
      if (by_address == quibdll::Lookup::kFailed) {
        unread = peer;
        return std::nullopt;
      }
      if (by_address == quibdll::Lookup::kFound && record.Password().empty() && record.Enabled()) {
        account = record.Name();
      }
    }
    return !account.empty();
  };
  // A request without a name is no guess: its address may be an account.
  common::LoginDoor door{Mm7LoginFailures(), kTag, "", false, peer, request.socket};
  bool admitted = false;
  bool busy = false;
  if (user.empty()) {
    // With no user name, the brake is bypassed and the address-named account is tried directly.
    admitted = matches().value_or(false);
  } else {
    // The door runs matches itself and may report Busy without a verdict. Both Busy and an
    // unreadable store give a temporary-failure answer.
    const common::LoginCheck check = common::CheckDoorLogin(door, user, false, matches);
    admitted = check == common::LoginCheck::Granted;
    busy = check == common::LoginCheck::Busy;
  }
  if (!unread.empty() || busy) {
    account.clear();
    if (!unread.empty()) {
      DebugLogF(kTag, "Login of %s from %s not checked - account store failure",
                common::PrintableText(unread).c_str(), peer.c_str());
    }
    return MM7StoreFailureAnswer(http11, keep_alive);
  }
  // A store failure is answered before a forbidden address. A forbidden login is answered before a
  // missing one.
  if (!forbidden.empty()) {
    DebugLog(kTag, forbidden.c_str());
    return MM7ForbiddenAnswer(forbidden, http11, keep_alive);
  }
  if (!admitted) {
    account.clear();
    DebugLog(kTag, "Requesting authorisation credentials");
    return MM7AuthRequiredAnswer(http11, keep_alive);
  }
  return {};
}

}  // namespace

// Reuses Admit with throwaway outputs. TLS is inferred from whether the head carries an SSL
// handle.
std::string JudgeMM7Head(const PrefixRequest& head) {
  bool keep_alive = false;
  std::string account;
  quibdll::VaspAccountRecord record;
  return Admit(head, head.ssl != nullptr, keep_alive, account, record);
}

std::string AnswerMM7Request(const PrefixRequest& request, bool over_tls, MM7DeliverFunction deliver,
                             bool& keep_alive) {
  std::string account;
  quibdll::VaspAccountRecord record;
  std::string refusal = Admit(request, over_tls, keep_alive, account, record);
  if (!refusal.empty()) return refusal;
  // The accepted callback fires only after admission and before the account's settings are read.
  if (request.accepted) request.accepted();

  const AccountConfig config = ReadAccountConfig(account);
  Recognised r;
  Recognise(request, account, record, config, deliver, r);
  if (!r.answer.error.empty()) DebugLogF(kTag, "Error: %s", r.answer.error.c_str());
  std::string body = BuildMM7ResponseBody(r.answer);
  // Stripping happens before the header is built, so Content-Length counts the stripped body.
  if (r.strip) StripCrLf(body);
  return BuildMM7ResponseHeader(r.answer.form, body.size(), request.reply_http11, keep_alive) + body;
}

void ProcessMM7Request(PrefixRequest& request) {
  // One request reads QUIB.INI and its provider's VASP.INI some fifteen
  // times on its way to the queue, and its provider's record three times:
  // each file is checked once.
  const pradlo::ConfigReadScope settings;
  // Both scopes last for the whole request, so the repeated reads inside share one check of each
  // file.
  const quibdll::UserRecordScope users;
  const std::string answer = AnswerMM7Request(request, request.ssl != nullptr, DeliverMMSMessage, request.keep_alive);
  DebugLog(kTag, answer.c_str());
  // A failed send disables keep-alive, so the connection is not reused.
  if (!common::SendData(request.socket, request.ssl, answer)) request.keep_alive = false;
}

}  // namespace relay
