// The guards of the administration and account pages. See the header.
#include "common/web/admin_access.h"

#include <cctype>

#include "common/strings/request_text.h"
#include "common/strings/strings.h"

namespace common {
namespace {

// Caps how far HeaderText scans one value, so a header without a line end cannot make it copy the
// rest of the request.
constexpr size_t kMaxHeaderValue = 1024;

// The value of the header line name (with its colon), blanks skipped, up to
// its line end; empty when absent.
std::string HeaderText(std::string_view request, std::string_view name) {
  const size_t at = GetHeaderValue(request, name);
  if (at == kNone) return std::string();
  size_t pos = SkipBlanks(request, at);
  size_t end = pos;
  while (end < request.size() && end - pos < kMaxHeaderValue && request[end] != '\r' &&
         request[end] != '\n') {
    ++end;
  }
  return std::string(TrimRightView(request.substr(pos, end - pos)));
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
  // Any scheme other than https is taken to default to port 80.
  const std::string default_port = EqualsNoCase(scheme, "https") ? ":443" : ":80";
  // The size check leaves an authority that is only ":80" (or ":443") as it is rather than
  // emptying it.
  if (authority.size() > default_port.size() &&
      authority.compare(authority.size() - default_port.size(), default_port.size(), default_port) == 0) {
    authority.resize(authority.size() - default_port.size());
  }
  return authority;
}

// The Host header carries no scheme, so ":80" and then ":443" are both stripped from its end,
// keeping it comparable with OriginAuthority's result.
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

}  // namespace

bool AdminCredentialsMatch(const AdminSettings& settings, std::string_view user,
                           std::string_view password) {
  // An empty AdminUser refuses every login, and an unset password is skipped, so an empty password
  // never matches an unset one.
  if (settings.user.empty() || !EqualsNoCase(user, settings.user)) return false;
  for (const std::string* expected :
       {&settings.password, &settings.password_delete, &settings.password_modify}) {
    if (!expected->empty() && EqualsNoCase(password, *expected)) return true;
  }
  return false;
}

bool IsCrossSiteRequest(std::string_view request) {
  const std::string fetch_site = HeaderText(request, "Sec-Fetch-Site:");
  // Sec-Fetch-Site decides alone only when it names another site; "same-origin", "none" or no
  // header falls through to the Origin check.
  if (EqualsNoCase(fetch_site, "cross-site") || EqualsNoCase(fetch_site, "same-site")) {
    return true;
  }
  std::string origin = HeaderText(request, "Origin:");
  // Referer is compared only when Origin is absent, so a matching Origin wins over a foreign
  // Referer.
  if (origin.empty()) origin = HeaderText(request, "Referer:");
  if (origin.empty()) return false;
  const std::string host = HostAuthority(GetHeaderText(request, "Host:", 32, kMaxHeaderValue));
  // No Host leaves nothing to compare with, so the request counts as cross-site; "Origin: null"
  // has no "://", and its empty authority never equals a non-empty host.
  return host.empty() || OriginAuthority(origin) != host;
}

std::string AdminAuthRequiredReply(std::string_view realm) {
  std::string reply = "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"";
  reply.append(realm);
  reply.append("\"\r\n\r\n");
  return reply;
}

std::string MaskPasswords(std::string_view text) {
  std::string out(text);
  // Parameters: a name that starts the text or follows "?", "&" or "/".
  for (std::string_view name : {"Password=", "ConfirmPassword="}) {
    size_t pos = 0;
    while ((pos = FindToken(out, name, pos)) != kNone) {
      // A match counts only at a parameter's start, so the "Password=" inside "OldPassword=" is
      // left alone and the search resumes after the name.
      const bool starts = pos == 0 || out[pos - 1] == '?' || out[pos - 1] == '&' || out[pos - 1] == '/';
      const size_t value = pos + name.size();
      if (!starts) {
        pos = value;
        continue;
      }
      size_t end = value;
      // The value runs to the next "&", blank or line end, and is replaced by "****" whatever its
      // length.
      while (end < out.size() && out[end] != '&' && out[end] != ' ' && out[end] != '\r' &&
             out[end] != '\n') {
        ++end;
      }
      out.replace(value, end - value, "****");
      // Resuming just after the inserted "****" keeps the replacement from being searched again.
      pos = value + 4;
    }
  }
  size_t pos = 0;
  while ((pos = FindToken(out, "Authorization:", pos)) != kNone) {
    const size_t value = pos + std::string_view("Authorization:").size();
    size_t end = value;
    while (end < out.size() && out[end] != '\r' && out[end] != '\n') ++end;
    // The rest of the header line, scheme and credentials together, becomes " ****" (one blank
    // kept after the colon); pos then skips those five characters.
    out.replace(value, end - value, " ****");
    pos = value + 5;
  }
  return out;
}

}  // namespace common
