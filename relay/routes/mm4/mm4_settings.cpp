// MM4 route settings and address rules.
#include "relay/routes/mm4/mm4_settings.h"

#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/routes/route_outcomes.h"

namespace relay {
namespace {

// Matched without regard to case, so an address with any /TYPE= value is left alone.
constexpr char kTypeSuffix[] = "/TYPE=";
// Appended in the 3GPP form to numbers that have neither '@' nor a type.
constexpr char kPlmnSuffix[] = "/TYPE=PLMN";

bool HasAt(std::string_view text) { return text.find('@') != std::string_view::npos; }
bool HasType(std::string_view text) { return common::FindNoCase(text, kTypeSuffix) != common::kNone; }

// When the route names no domain, recipients fall back to the sender's mapped domain.
std::string RecipientDomain(const Mm4Settings& s) { return s.domain.empty() ? s.sender_domain : s.domain; }

constexpr size_t kMaxLocalPart = 64;
constexpr size_t kMaxMailbox = 254;  // a path of 256 with its angle brackets

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsAtext(char c) {
  return IsAlnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Atom *("." Atom)
bool IsDotString(std::string_view text) {
  // Rejecting a leading dot here lets the loop read text[i - 1] at every dot, because position 0
  // never holds one.
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Two dots in a row fail: "a..b" stops at i = 2.
    if (text[i] == '.' ? text[i - 1] == '.' : !IsAtext(text[i])) return false;
  }
  return true;
}

// DQUOTE *(printable ASCII but DQUOTE and backslash / backslash printable) DQUOTE
bool IsQuotedString(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (c < 32 || c > 126 || c == '"') return false;
    // A backslash takes the next character, which must be printable and not the closing quote. So
    // "a\" in quotes fails, because the backslash would use up the final quote.
    if (c == '\\' && (++i + 1 >= text.size() || text[i] < 32 || text[i] > 126)) return false;
  }
  return true;
}

// sub-domain *("." sub-domain), each a letter or digit, then letters,
// digits and hyphens, ending in a letter or digit.
bool IsDomainName(std::string_view text) {
  if (text.empty()) return false;
  size_t start = 0;
  // The <= bound makes a trailing dot leave an empty last label, which fails: "a.b." is rejected.
  // After the last label, start becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) dot = text.size();
    const std::string_view label = text.substr(start, dot - start);
    if (label.empty() || !IsAlnum(label.front()) || !IsAlnum(label.back())) return false;
    for (char c : label) {
      if (!IsAlnum(c) && c != '-') return false;
    }
    start = dot + 1;
  }
  return true;
}

// "[" 1*(printable ASCII but "[", "]" and backslash) "]"
bool IsAddressLiteral(std::string_view text) {
  // The size check needs at least one character between the brackets.
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  for (char c : text.substr(1, text.size() - 2)) {
    if (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\') return false;
  }
  return true;
}

}  // namespace

Mm4Settings ReadMm4Settings(const VaspRouteConfig& config, std::string_view sender) {
  Mm4Settings s;
  auto key = [&config](const char* name) { return pradlo::IniGetString(config.ini_path, "VASP", name); };
  std::string version = key("MM7Version");
  // An empty MM7Version key keeps the default in Mm4Settings.
  if (!version.empty()) s.mm7_version = Mm4LineValue(version);
  s.generic = common::EqualsNoCase(key("MessageFormat"), "Generic");
  s.request_ack = common::IsTrueValue(key("RequestAck"));
  s.originator_system = Mm4LineValue(key("MMSOriginatorSystem"));
  s.extra_header = key("ExtraHeader");
  // ExtraHeader goes through UnescapeCrLf instead of Mm4LineValue, so it is not cut at a control
  // character.
  common::UnescapeCrLf(s.extra_header);
  s.route_sender = Mm4LineValue(key("SenderAddress"));
  // A long SenderAddress is cut to kMaxMm4RouteSender bytes.
  if (s.route_sender.size() > kMaxMm4RouteSender) s.route_sender.resize(kMaxMm4RouteSender);
  s.domain = Mm4LineValue(config.domain);
  s.force_sender_address = config.force_sender_address;
  s.embed_sender_address = config.embed_sender_address;
  s.support_cc = config.support_cc;
  s.force_bcc = config.force_bcc;
  s.use_keep_alive = config.use_keep_alive;
  // A configured 0 means one recipient per mail.
  s.max_recips = config.max_recips == 0 ? 1 : config.max_recips;
  s.system_user = Mm4LineValue(pradlo::QuibIniGetProfileString("QUIB", "SystemUser1"));
  s.host_name = Mm4LineValue(GetHostName());
  s.enable_read_receipt = Settings().EnableReadReceipt;
  s.quoted_printable_ok = Settings().MM4QuotedPrintableOK;
  s.sender_domain = Mm4LineValue(Mm4SenderDomain(config.domain_mapping, sender));
  return s;
}

// Builds NUL-separated "pattern=domain" entries in the mapping's order for LookupPatternValue;
// entries with an empty pattern are left out.
std::string Mm4SenderDomain(const std::vector<std::pair<std::string, std::string>>& mapping,
                            std::string_view sender) {
  std::string list;
  for (const auto& [pattern, domain] : mapping) {
    if (pattern.empty()) continue;
    list += pattern + "=" + domain;
    list.push_back('\0');
  }
  return LookupPatternValue(sender, list);
}

std::string Mm4OriginatorSystem(const Mm4Settings& s) {
  std::string address = s.originator_system;
  if (address.empty()) address = s.system_user;
  if (address.empty()) address = "system-user";
  return Mm4WithDomain(s, address);
}

std::string Mm4RecipientAddress(const Mm4Settings& s, std::string_view address) {
  if (HasAt(s.domain)) return s.domain;
  if (HasAt(address)) return std::string(address);
  std::string out;
  if (s.generic) {
    out = std::string(WithoutTypeSuffix(address));
  } else {
    out = std::string(address);
    if (!out.empty() && !HasType(out)) out += kPlmnSuffix;
  }
  return out + "@" + RecipientDomain(s);
}

// The generic form uses the envelope form; the 3GPP form adds the type but no domain.
std::string Mm4HeaderAddress(const Mm4Settings& s, std::string_view address) {
  if (s.generic) return Mm4RecipientAddress(s, address);
  if (HasAt(s.domain)) return s.domain;
  std::string out(address);
  if (!HasAt(out) && !HasType(out)) out += kPlmnSuffix;
  return out;
}

std::string Mm4HeaderSender(const Mm4Settings& s, std::string_view sender) {
  if (!s.generic || sender.empty() || HasAt(sender)) return std::string(sender);
  return std::string(WithoutTypeSuffix(sender)) + "@" + s.sender_domain;
}

std::string Mm4WithDomain(const Mm4Settings& s, std::string_view address) {
  if (HasAt(address)) return std::string(address);
  return std::string(address) + "@" + s.sender_domain;
}

bool IsSmtpMailbox(std::string_view address) {
  // Splitting at the last '@' lets a quoted local part contain '@'.
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos || address.size() > kMaxMailbox) return false;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  return local.size() <= kMaxLocalPart && (IsDotString(local) || IsQuotedString(local)) &&
         (IsDomainName(domain) || IsAddressLiteral(domain));
}

// Tries the sender with a domain, then the originator system; if neither is a valid mailbox, the
// empty result is the null sender.
std::string Mm4ReversePath(const Mm4Settings& s, std::string_view sender) {
  std::string address = Mm4WithDomain(s, sender);
  if (IsSmtpMailbox(address)) return address;
  address = Mm4OriginatorSystem(s);
  return IsSmtpMailbox(address) ? address : std::string();
}

// Keeps bytes up to the first one below 0x20 or equal to 0x7F, so "Hi\r\nBcc" becomes "Hi". The
// unsigned cast lets bytes of 0x80 and above pass.
std::string Mm4LineValue(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 && text[end] != 0x7F) ++end;
  return std::string(text.substr(0, end));
}

}  // namespace relay
