// The HTTP client of both programs: RetrieveURL performs one HTTP/1.1 GET
// over plain TCP or SSL (ferlo), optionally through an HTTP proxy (CONNECT
// for SSL), with Basic authorisation from the URL's user information,
// redirects, chunked and length-delimited bodies, and reuse of a kept-alive
// connection. The gateway's accounting callbacks, 2-way commands, MMS work
// and hand-over to the relay use it, and the relay's callbacks, profile
// fetches and requests to the gateway. The keep-alive pools and the
// response reader are in keep_alive_pool.h and http_response.h. No files.
// Logs through common/strings/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/http/keep_alive_pool.h"

namespace common {

// A redirect that would make the depth reach this is not followed.
inline constexpr uint32_t kMaxRedirectDepth = 10;

struct HttpFetch {
  std::string response;      // the whole response, headers and de-chunked body
  std::string content_type;  // "Content-Type:" value, at most 99 characters
  size_t header_length = 0;  // bytes of the header block
  size_t body_length = 0;    // bytes after it
  // The failure was an answer past kMaxHttpResponse (common/runtime/http_response.h):
  // asking again would bring the same.
  bool too_large = false;
};

// Fetches url (no "://": "http://" is put in front; trailing characters of
// codes 0 to 32 are removed). Only http:// and https:// URLs (any case) are
// fetched; an https:// URL fails when SSL is not available: it never goes out
// as plain HTTP. A URL holding other control characters is refused.
//
// proxy: empty, or "host" or "host:port" (port 80 when absent); not used for
// hosts beginning with "127.0.0.". Credentials "user:password@" before the
// host give an "Authorization: Basic" header; they are kept on a redirect to
// the same host (without regard to case) and dropped on one to another host.
// A relative redirect ("/path") stays on the same scheme, host and port.
//
// keep_alive: null for no reuse ("Connection: close" is sent). Otherwise an
// open connection in it is used when its key matches this URL and it is
// still usable (a failed reuse is closed and the request goes out once more
// on a new connection), and after an HTTP/1.1 answer without "Connection:
// close" the connection is handed back in it; else it is left empty.
//
// Success (true): a 2xx answer, or with accept_error_responses any other
// complete answer; fetch holds it. Redirects (3xx with "Location:") are
// followed with redirect_depth + 1 and no keep-alive, up to
// kMaxRedirectDepth. timeout_seconds bounds the wait for each answer (the
// limit restarts with every read); connects are bounded as ConnectToHost's.
// With whole_seconds, every answer, redirects included, must also be in
// within whole_seconds of the call, however slowly its bytes come.
// Logs under "RetrieveURL"; passwords and the Authorization value are
// masked in the log, and log_view shows less of an exchange that carries a
// message (below).
//
// How the log shows an exchange whose URL or answer carries a message: the
// URLs and the request logged pass through mask when there is one
// (MaskMessageQuery: a submission whose message must not reach the log), and
// with hide_answer_body an answer is logged by its head and the size of its
// body (the answer is a message itself: a reply to send).
struct LogView {
  std::function<std::string(std::string_view)> mask;
  bool hide_answer_body = false;
};
// The view of a fetch whose answer is message content (a part of an MMS, a
// ring tone, a picture): the answer is logged by its head and size only.
inline const LogView kAnswerBodyUnlogged{{}, true};
bool RetrieveURL(const std::string& url, const std::string& proxy, HttpFetch& fetch,
                 uint32_t redirect_depth, bool accept_error_responses,
                 KeepAliveConnection* keep_alive, uint32_t timeout_seconds,
                 uint32_t whole_seconds = 0, const LogView& log_view = {});

// text (a URL or a request) with the value of each query parameter named
// key (exactly, after "?" or "&") shown as "****", up to the next "&",
// blank, line end or "#": such a value (a password sent as SMS text) never
// reaches the log. No key: text unchanged.
std::string MaskQueryValue(std::string text, std::string_view key);

// The URL RetrieveURL fetches next when url answers with a redirect to
// location: a relative location is resolved against url; the credentials
// of url go along only to the same host (without regard to case) and never
// from https to http. Empty when url cannot be fetched.
std::string RedirectUrl(const std::string& url, const std::string& location);

// The KeepAliveKey of the connection RetrieveURL would use for url through
// proxy (as RetrieveURL reads them); empty when the URL cannot be fetched.
std::string KeepAliveKeyForUrl(const std::string& url, const std::string& proxy);

// The URL cut at the first "/" after "://" (scheme and host remain).
std::string UrlHost(const std::string& url);

}  // namespace common
