// Callback requests and answers. See the header.
#include "common/http/accounting_url.h"

#include "common/http/http_client.h"
#include "common/strings/placeholders.h"
#include "common/strings/strings.h"

namespace common {

std::string StartCallbackUrl(std::string_view url) {
  std::string out(url);
  out += url.find('?') != std::string_view::npos ? '&' : '?';
  return out;
}

void AddUrlParameter(std::string& url, std::string_view name, std::string_view value,
                     UrlEscapeForm form) {
  // An empty value adds nothing, so no "&name=" ever appears with nothing after it.
  if (value.empty()) return;
  url += '&';
  url += name;
  url += '=';
  url += UrlEscapeValue(value, form);
}

bool AddUrlParameterWithin(std::string& url, size_t limit, std::string_view name,
                           std::string_view value, UrlEscapeForm form) {
  std::string part;
  // The parameter is built on its own first, so its full escaped length can be measured before url
  // is touched.
  AddUrlParameter(part, name, value, form);
  if (url.size() + part.size() > limit) return false;
  url += part;
  return true;
}

std::string GetAnswerValue(std::string_view answer, std::string_view key, bool* found,
                           size_t max_length) {
  size_t pos = FindNoCase(answer, key);
  if (found != nullptr) *found = pos != kNone;
  if (pos == kNone) return {};
  std::string value;
  // Copying stops at max_length characters or at the first control character, '<' or '>', so a
  // value ends at a line break or at markup.
  while (pos < answer.size() && value.size() < max_length) {
    char c = answer[pos++];
    if (static_cast<unsigned char>(c) < 32 || c == '<' || c == '>') break;
    value += c;
  }
  return value;
}

bool FetchCallbackUrl(const std::string& url, KeepAlivePool* pool, uint32_t timeout_seconds,
                      std::string& answer, uint32_t whole_seconds, const LogView& log_view) {
  HttpFetch fetch;
  bool ok;
  if (pool != nullptr) {
    KeepAliveConnection connection;
    std::string key = KeepAliveKeyForUrl(url, "");
    // The connection stays empty when the URL gives no key or the pool has none for it;
    // RetrieveURL then opens a new one.
    if (!key.empty()) pool->Get(key, connection);
    ok = RetrieveURL(url, "", fetch, 0, false, &connection, timeout_seconds, whole_seconds,
                     log_view);
    // Back to the pool while still usable, else closed.
    if (connection.IsOpen()) pool->Release(connection);
  } else {
    ok = RetrieveURL(url, "", fetch, 0, false, nullptr, timeout_seconds, whole_seconds, log_view);
  }
  // answer is left untouched on failure.
  if (ok) answer = std::move(fetch.response);
  return ok;
}

}  // namespace common
