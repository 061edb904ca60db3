// The relay's allow-lists and the normal form of address patterns. See the
// header.
#include "relay/net/allow_lists.h"

#include "common/runtime/ip_lists.h"
#include "common/runtime/sockets.h"
#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "relay/core/settings.h"

namespace relay {
namespace {

// Drops leading bytes up to 32 (blanks and control bytes); the right end goes through
// TrimRightView.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  return common::TrimRightView(text);
}

}  // namespace

bool IsAddressInAllowList(std::string_view client, std::string_view list) {
  // kUnbounded sets no length limit on the list.
  return common::IsAddressAllowed(client, list, common::kUnbounded);
}

bool IsAdminIPAddressAllowed(std::string_view client) {
  // Reads the list from Settings() on every call.
  return IsAddressInAllowList(client, Settings().AdminIPAddressList);
}

bool IsSMTPIPAddressAllowed(std::string_view client) {
  return IsAddressInAllowList(client, Settings().SMTPIPAddressList);
}

bool IsClientIPAddressAllowed(std::string_view client) {
  return IsAddressInAllowList(client, Settings().QUIBIPRestrict);
}

bool NormaliseIpPattern(std::string& text) {
  std::string host;
  int port = 0;
  common::SplitHostPort(Trimmed(text), host, port);
  // A part of 256 means any, as "*" does; the shared pattern reader knows
  // only "*".
  std::string pattern;
  std::string_view rest = Trimmed(host);
  for (;;) {
    size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    pattern += part == "256" ? std::string_view("*") : part;
    if (dot == std::string_view::npos) break;
    pattern += '.';
    rest.remove_prefix(dot + 1);
  }
  common::IpPattern parts;
  // Only a literal first part of 0 is refused. A first part of "*" parses as -1 and passes, as in
  // "*.1.2.3".
  if (!common::ParseIpPattern(pattern, parts) || parts[0] == 0) return false;
  std::string normal;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) normal += '.';
    normal += parts[i] == -1 ? std::string("*") : std::to_string(parts[i]);
  }
  if (port != 0) normal += ":" + std::to_string(port);
  // text is replaced only on success, so a false result leaves the caller's text as it was.
  text = normal;
  return true;
}

}  // namespace relay
