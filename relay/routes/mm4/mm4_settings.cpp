// MM4 route settings and address rules.
#include "relay/routes/mm4/mm4_settings.h"

#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/routes/route_outcomes.h"

namespace relay {
namespace {

constexpr char kTypeSuffix[] = "/TYPE=";
constexpr char kPlmnSuffix[] = "/TYPE=PLMN";

bool HasAt(std::string_view text) { return text.find('@') != std::string_view::npos; }
bool HasType(std::string_view text) { return common::FindNoCase(text, kTypeSuffix) != common::kNone; }

std::string RecipientDomain(const Mm4Settings& s) { return s.domain.empty() ? s.sender_domain : s.domain; }

}  // namespace

Mm4Settings ReadMm4Settings(const VaspRouteConfig& config, std::string_view sender) {
  Mm4Settings s;
  auto key = [&config](const char* name) { return pradlo::IniGetString(config.ini_path, "VASP", name); };
  std::string version = key("MM7Version");
  if (!version.empty()) s.mm7_version = Mm4LineValue(version);
  s.generic = common::EqualsNoCase(key("MessageFormat"), "Generic");
  s.request_ack = common::IsTrueValue(key("RequestAck"));
  s.originator_system = Mm4LineValue(key("MMSOriginatorSystem"));
  s.extra_header = key("ExtraHeader");
  common::UnescapeCrLf(s.extra_header);
  s.route_sender = Mm4LineValue(key("SenderAddress"));
  if (s.route_sender.size() > kMaxMm4RouteSender) s.route_sender.resize(kMaxMm4RouteSender);
  s.domain = Mm4LineValue(config.domain);
  s.force_sender_address = config.force_sender_address;
  s.embed_sender_address = config.embed_sender_address;
  s.support_cc = config.support_cc;
  s.force_bcc = config.force_bcc;
  s.use_keep_alive = config.use_keep_alive;
  s.max_recips = config.max_recips == 0 ? 1 : config.max_recips;
  s.system_user = Mm4LineValue(pradlo::QuibIniGetProfileString("QUIB", "SystemUser1"));
  s.host_name = Mm4LineValue(GetHostName());
  s.enable_read_receipt = Settings().EnableReadReceipt;
  s.quoted_printable_ok = Settings().MM4QuotedPrintableOK;
  s.sender_domain = Mm4LineValue(Mm4SenderDomain(config.domain_mapping, sender));
  return s;
}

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

std::string Mm4LineValue(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 && text[end] != 0x7F) ++end;
  return std::string(text.substr(0, end));
}

}  // namespace relay
