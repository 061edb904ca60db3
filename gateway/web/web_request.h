// Reading one received web request: the request line (method and path) and
// the header values the web submission server looks at (Basic
// authorisation, user agent, host). Pure functions over the request text,
// which the connection thread owns; nothing is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace gw
