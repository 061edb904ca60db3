// The HTTP Digest client (RFC 2617, MD5) of the outbound routes: a 401 or
// 407 challenge is kept per route in DIGEST.INI ([Digest] realm, nonce, qop,
// opaque, nc, ProxyAuth), and every later request's authorization line is
// made from it; while none is kept the line is Basic. The path of the
// route's DIGEST.INI is the caller's.
//
// The read, increment and write of nc is serialised within the process, so
// two requests never carry the same count (only the relay's route workers
// use these files).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace relay {

// Longest realm, nonce, qop and opaque kept.
inline constexpr size_t kMaxDigestValue = 249;

// The value of parameter name in an authentication header value: the name
// (any case) at the start or after a blank or comma, then optional blanks,
// "=", blanks, and a value in double or single quotes or bare up to a
// comma. At most size - 1 characters. False when not found.
bool GetAuthParameter(std::string_view text, std::string_view name, std::string& value,
                      size_t size);

// Stores the challenge (the WWW-Authenticate or Proxy-Authenticate value).
// A challenge without realm or nonce, or one whose realm, nonce, qop or
// opaque is longer than kMaxDigestValue or holds a control character or a
// double quote, deletes the file (Basic again): 0. Otherwise 1.
int SaveDigestChallenge(const std::string& digest_ini, bool from_proxy, std::string_view challenge);

// One complete header line ending in CR LF: Digest from the kept challenge
// (nc counted up), else Basic of user:password. path is the request URI
// without its leading "/".
std::string CreateDigestAuthorization(const std::string& digest_ini, std::string_view user,
                                      std::string_view password, std::string_view path);

// A 34-character client nonce.
std::string CreateDigestCNonce();

}  // namespace relay
