// Reading one received web request: the request line (method and path) and
// the header values the web submission server looks at (Basic
// authorisation, user agent, host). Pure functions over the request text,
// which the connection thread owns; nothing is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings/request_text.h"

namespace gw {

// Longest request path kept (query included).
inline constexpr size_t kMaxRequestPath = 1024;
// Longest user name and password taken from a request.
inline constexpr size_t kMaxWebCredential = common::kMaxCredentialText;

// The second blank-separated token of the request line, up to the first
// character at or below a blank, at most kMaxRequestPath characters; the
// query part stays on.
std::string GetRequestPath(std::string_view request);
// True when the request line begins with "POST " (any case).
bool IsPostRequest(std::string_view request);
// True when the request line begins with "GET " or "POST " (any case): the
// only methods the pages answer.
bool IsServedMethod(std::string_view request);

// Basic credentials (common/strings/request_text.h), with the gateway's limits: 250
// encoded characters, each of user and password cut to kMaxWebCredential.
using common::GetBasicAuthorization;
// "User-agent:" value, blanks skipped, at most 100 characters, up to the
// first control character.
std::string GetUserAgent(std::string_view request);
// "Host:" value, blanks skipped, at most 100 characters, up to the first
// blank or control character.
std::string GetHostHeader(std::string_view request);

// Many parameter look-ups in one request (a submission asks for some
// thirty names, most of them absent). The answers are those of
// common::GetRequestParameter and common::GetRequestParameterName on the
// same text. The places where a parameter name may begin (the start of the
// request line or of the body, or after one of their separators) are found
// once, with the end of the header block; a look-up only compares the name
// at each of them and decodes the value found.
// Keeps a view of request, which must outlive it unchanged.
class RequestParameters {
 public:
  explicit RequestParameters(std::string_view request);

  bool Get(std::string_view name, std::string& value,
           size_t max_length = common::kUnbounded) const;
  bool GetName(std::string_view prefix, unsigned k, std::string& name,
               size_t max_length = common::kUnbounded) const;
  // True when Get finds the parameter with a value that is not empty.
  bool HasValue(std::string_view name) const;
  // The first value of name as the request carries it, not decoded (up to
  // the separator that ends it); empty when absent or given empty.
  std::string_view RawValue(std::string_view name) const;
  // The bytes of that value (common::DecodeParameterBytes): with its NULs
  // and trailing blanks, for a text to convert from another character set.
  std::string Bytes(std::string_view name) const;

  std::string_view Text() const { return request_; }

 private:
  struct NameStart {
    size_t at;
    char first;    // the byte at at, in upper case
    bool in_line;  // in the request line; else in the body
  };
  // The nth (0: the first) place where text, followed by '=' when
  // with_equals, begins; nullptr when none.
  const NameStart* Find(std::string_view text, bool with_equals, unsigned nth) const;
  size_t RegionEnd(const NameStart& start) const {
    return start.in_line ? line_end_ : request_.size();
  }
  // Names the places cannot answer for: empty ones and placeholder-like
  // ones ("@@..."), which the plain search matches otherwise.
  bool Searched(std::string_view name) const;

  static constexpr size_t kMaxNameStarts = 512;

  std::string_view request_;
  size_t line_end_ = 0;
  size_t body_ = 0;
  std::vector<NameStart> starts_;
  bool known_ = true;  // false: too many places, every look-up searches
};

}  // namespace gw
