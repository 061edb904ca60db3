// Reading one received web request: the request line (method and path) and
// the header values the web submission server looks at (Basic
// authorisation, user agent, host). Pure functions over the request text,
// which the connection thread owns; nothing is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/request_text.h"

namespace gw {

// Longest request path kept (query included).
inline constexpr size_t kMaxRequestPath = 1024;
// Longest user name and password taken from a request.
inline constexpr size_t kMaxWebCredential = 250;

// The second blank-separated token of the request line, up to the first
// character at or below a blank, at most kMaxRequestPath characters; the
// query part stays on.
std::string GetRequestPath(std::string_view request);
// True when the request line begins with "POST " (any case).
bool IsPostRequest(std::string_view request);

// "Authorization:" whose value begins with "Basic" (any case): the rest,
// blanks skipped, up to 250 characters and the first control character, is
// base64-decoded and split at its first ':' into user and password (without
// a ':' the password is empty). Each is cut to kMaxWebCredential and ends
// at a decoded control character. Without such a header both are empty.
void GetBasicAuthorization(std::string_view request, std::string& user, std::string& password);
// "User-agent:" value, blanks skipped, at most 100 characters, up to the
// first control character.
std::string GetUserAgent(std::string_view request);
// "Host:" value, blanks skipped, at most 100 characters, up to the first
// blank or control character.
std::string GetHostHeader(std::string_view request);

// Many parameter look-ups in one request (a submission asks for some
// thirty names, most of them absent). The answers are those of
// common::GetRequestParameter and common::GetRequestParameterName on the
// same text; a name that begins at none of the places where a parameter
// name may begin (the start of the request line or of the body, or after
// one of their separators) is answered without searching the text again.
// Keeps a view of request, which must outlive it unchanged.
class RequestParameters {
 public:
  explicit RequestParameters(std::string_view request);

  bool Get(std::string_view name, std::string& value,
           size_t max_length = common::kUnbounded) const;
  bool GetName(std::string_view prefix, unsigned k, std::string& name,
               size_t max_length = common::kUnbounded) const;

 private:
  struct NameStart {
    size_t at;
    size_t region_end;
  };
  // True when text, followed by '=' when with_equals, begins at a name start.
  bool BeginsAName(std::string_view text, bool with_equals) const;

  static constexpr size_t kMaxNameStarts = 512;

  std::string_view request_;
  std::vector<NameStart> starts_;
  bool known_ = true;  // false: too many places, every look-up searches
};

}  // namespace gw
