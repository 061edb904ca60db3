// Request line and header values of a received web request.
#include "gateway/web/web_request.h"

#include <vector>

#include "common/base64.h"
#include "common/request_text.h"
#include "common/strings.h"

namespace gw {
namespace {

constexpr size_t kMaxHeaderText = 100;
constexpr size_t kMaxAuthorizationText = 250;

// The value of header name (with its colon), blanks skipped, up to the
// first byte at or below stop_at (32 stops at blanks, 31 only at control
// characters), at most max characters. Empty when absent.
std::string HeaderText(std::string_view request, std::string_view name, unsigned char stop_at,
                       size_t max) {
  size_t at = common::GetHeaderValue(request, name);
  if (at == common::kNone) return {};
  while (at < request.size() && (request[at] == ' ' || request[at] == '\t')) ++at;
  std::string value;
  while (at < request.size() && value.size() < max &&
         static_cast<unsigned char>(request[at]) > stop_at && request[at] != 0x7F) {
    value.push_back(request[at++]);
  }
  return value;
}

// Ends text at its first control character and cuts it to max.
std::string CredentialText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32 || out.size() >= kMaxWebCredential) break;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string GetRequestPath(std::string_view request) {
  size_t at = 0;
  while (at < request.size() && static_cast<unsigned char>(request[at]) > ' ') ++at;
  while (at < request.size() && request[at] == ' ') ++at;
  std::string path;
  while (at < request.size() && static_cast<unsigned char>(request[at]) > ' ' &&
         path.size() < kMaxRequestPath) {
    path.push_back(request[at++]);
  }
  return path;
}

bool IsPostRequest(std::string_view request) {
  return common::StartsWithNoCase(request, "POST ");
}

void GetBasicAuthorization(std::string_view request, std::string& user, std::string& password) {
  user.clear();
  password.clear();
  std::string value = HeaderText(request, "Authorization:", 31, kMaxAuthorizationText + 5);
  if (!common::StartsWithNoCase(value, "Basic")) return;
  std::string_view rest = std::string_view(value).substr(5);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (rest.size() > kMaxAuthorizationText) rest = rest.substr(0, kMaxAuthorizationText);
  std::vector<uint8_t> decoded = common::Base64Decode(rest);
  std::string_view text(reinterpret_cast<const char*>(decoded.data()), decoded.size());
  size_t colon = text.find(':');
  user = CredentialText(text.substr(0, colon));
  if (colon != std::string_view::npos) password = CredentialText(text.substr(colon + 1));
}

std::string GetUserAgent(std::string_view request) {
  return HeaderText(request, "User-agent:", 31, kMaxHeaderText);
}

std::string GetHostHeader(std::string_view request) {
  return HeaderText(request, "Host:", 32, kMaxHeaderText);
}

}  // namespace gw
