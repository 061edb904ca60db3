// Access control of the administration area and the provisioning interface.
#include "gateway/submit/web/admin_access.h"

#include "common/ip_lists.h"
#include "common/password_scramble.h"
#include "common/request_text.h"
#include "common/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/process_state.h"
#include "gateway/submit/web/login_failures.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr size_t kMaxHeaderValue = 1024;

// The value of the header line name (with its colon), blanks skipped, up to
// its line end; empty when absent.
std::string HeaderText(std::string_view request, std::string_view name) {
  const size_t at = common::GetHeaderValue(request, name);
  if (at == common::kNone) return std::string();
  size_t pos = common::SkipBlanks(request, at);
  size_t end = pos;
  while (end < request.size() && end - pos < kMaxHeaderValue && request[end] != '\r' &&
         request[end] != '\n') {
    ++end;
  }
  return std::string(common::TrimRightView(request.substr(pos, end - pos)));
}

// "host[:port]" of a URL or origin, lower case, the scheme's default port
// removed; empty when it has no "scheme://".
std::string OriginAuthority(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string();
  const std::string_view scheme = url.substr(0, scheme_end);
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string authority;
  for (char c : rest) authority.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  const std::string default_port = common::EqualsNoCase(scheme, "https") ? ":443" : ":80";
  if (authority.size() > default_port.size() &&
      authority.compare(authority.size() - default_port.size(), default_port.size(), default_port) == 0) {
    authority.resize(authority.size() - default_port.size());
  }
  return authority;
}

std::string HostAuthority(std::string_view host) {
  std::string authority;
  for (char c : host) authority.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (std::string_view port : {":80", ":443"}) {
    if (authority.size() > port.size() &&
        authority.compare(authority.size() - port.size(), port.size(), port) == 0) {
      authority.resize(authority.size() - port.size());
    }
  }
  return authority;
}

// The administrator's failed logins, kept apart from those of web
// accounts: a browser sends the administrator's credentials to the web
// pages too (its icon, say), which fail there and must not hold up its
// next administration request.
LoginFailures& AdminLoginFailures() {
  static LoginFailures failures;
  return failures;
}

bool CheckExtraPassword(WebContext& context, const std::string& password, const char* realm) {
  if (password.empty() || common::EqualsNoCase(context.password, password)) return true;
  Reply(context, AdminAuthRequiredReply(realm));
  return false;
}

}  // namespace

AdminSettings ReadAdminSettings(const pradlo::IniSnapshot& ini) {
  AdminSettings settings;
  settings.ip_list = ini.GetString("ORVIK", "AdminIPAddressList");
  settings.user = ini.GetString("ORVIK", "AdminUser");
  common::UnscrambleLoginPassword(ini.GetString("ORVIK", "AdminPassword"), settings.password);
  settings.password_delete = ini.GetString("ORVIK", "AdminPasswordDelete");
  settings.password_modify = ini.GetString("ORVIK", "AdminPasswordModify");
  return settings;
}

void GetAdminCredentials(std::string_view request, const RequestParameters& parameters,
                         std::string& user, std::string& password) {
  GetBasicAuthorization(request, user, password);
  if (user.empty() && password.empty()) {
    if (!parameters.Get("User", user, kMaxAdminCredential) || user.empty()) {
      parameters.Get("UserName", user, kMaxAdminCredential);
    }
    parameters.Get("Password", password, kMaxAdminCredential);
  }
  if (user.size() > kMaxAdminCredential) user.resize(kMaxAdminCredential);
  if (password.size() > kMaxAdminCredential) password.resize(kMaxAdminCredential);
}

bool IsAdminIPAddressAllowed(std::string_view address, std::string_view list) {
  return common::IsAddressAllowed(address, list, common::kUnbounded);
}

bool AdminCredentialsMatch(const AdminSettings& settings, std::string_view user,
                           std::string_view password) {
  if (settings.user.empty() || !common::EqualsNoCase(user, settings.user)) return false;
  for (const std::string* expected :
       {&settings.password, &settings.password_delete, &settings.password_modify}) {
    if (!expected->empty() && common::EqualsNoCase(password, *expected)) return true;
  }
  return false;
}

bool IsCrossSiteRequest(std::string_view request) {
  const std::string fetch_site = HeaderText(request, "Sec-Fetch-Site:");
  if (common::EqualsNoCase(fetch_site, "cross-site") || common::EqualsNoCase(fetch_site, "same-site")) {
    return true;
  }
  std::string origin = HeaderText(request, "Origin:");
  if (origin.empty()) origin = HeaderText(request, "Referer:");
  if (origin.empty()) return false;
  const std::string host = HostAuthority(GetHostHeader(request));
  return host.empty() || OriginAuthority(origin) != host;
}

bool CheckAdminAccess(WebContext& context, const AdminSettings& settings, const char* tag) {
  if (IsCrossSiteRequest(context.request)) {
    DebugLogF(tag, "Cross-site request refused from %s", context.peer.c_str());
    Reply(context, ForbiddenPage("ERROR:  Cross-site request refused.\r\n"));
    return false;
  }
  if (!IsAdminIPAddressAllowed(context.peer, settings.ip_list)) {
    DebugLogF(tag, "Connection not allowed from %s...", context.peer.c_str());
    Reply(context, AddressNotAllowedPage(context.peer));
    return false;
  }
  return true;
}

bool AuthenticateAdmin(WebContext& context, const RequestParameters& parameters,
                       const AdminSettings& settings) {
  GetAdminCredentials(context.request, parameters, context.user, context.password);
  LoginFailures& failures = AdminLoginFailures();
  // The delay of a failure holds for the address and for the account: a
  // fresh address does not skip it. Logins while it runs are answered at
  // once, unchecked, so a waiting guess costs no thread.
  const int64_t now = plat::MonotonicSeconds();
  const bool delayed = failures.Delayed(context.peer, now) || failures.AccountDelayed(context.user, now);
  if (!delayed && AdminCredentialsMatch(settings, context.user, context.password)) {
    failures.Succeeded(context.user);
    return true;
  }
  if (delayed) {
    DebugLogF("ProcessAdminRequest", "Login refused from %s while its delay runs",
              context.peer.c_str());
  } else if (!context.user.empty() || !context.password.empty()) {
    const uint32_t delay = failures.Failed(context.peer, context.user, now);
    DebugLogF("ProcessAdminRequest", "Failed administrator login from %s - %u s delay",
              context.peer.c_str(), static_cast<unsigned>(delay));
  }
  context.user.clear();
  context.password.clear();
  Reply(context, AdminAuthRequiredReply("ZintSMS Administration"));
  return false;
}

bool CheckDeletePassword(WebContext& context, const AdminSettings& settings) {
  return CheckExtraPassword(context, settings.password_delete, "ZintSMS Administration Delete User");
}

bool CheckModifyPassword(WebContext& context, const AdminSettings& settings) {
  return CheckExtraPassword(context, settings.password_modify, "ZintSMS Administration Modify User");
}

std::string AdminAuthRequiredReply(std::string_view realm) {
  std::string reply = "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"";
  reply.append(realm);
  reply.append("\"\r\n\r\n");
  return reply;
}

}  // namespace gw

namespace gw {

std::string MaskPasswords(std::string_view text) {
  std::string out(text);
  // Parameters: a name that starts the text or follows "?", "&" or "/".
  for (std::string_view name : {"Password=", "ConfirmPassword="}) {
    size_t pos = 0;
    while ((pos = common::FindToken(out, name, pos)) != common::kNone) {
      const bool starts = pos == 0 || out[pos - 1] == '?' || out[pos - 1] == '&' || out[pos - 1] == '/';
      const size_t value = pos + name.size();
      if (!starts) {
        pos = value;
        continue;
      }
      size_t end = value;
      while (end < out.size() && out[end] != '&' && out[end] != ' ' && out[end] != '\r' &&
             out[end] != '\n') {
        ++end;
      }
      out.replace(value, end - value, "****");
      pos = value + 4;
    }
  }
  size_t pos = 0;
  while ((pos = common::FindToken(out, "Authorization:", pos)) != common::kNone) {
    const size_t value = pos + std::string_view("Authorization:").size();
    size_t end = value;
    while (end < out.size() && out[end] != '\r' && out[end] != '\n') ++end;
    out.replace(value, end - value, " ****");
    pos = value + 5;
  }
  return out;
}

}  // namespace gw
