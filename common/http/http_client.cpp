// RetrieveURL: URL reading, connection (direct, through a proxy, SSL),
// request, answer, keep-alive hand-back and redirects. See the header.
#include "common/http/http_client.h"

#include "common/digest/base64.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/runtime/http_response.h"
#include "common/runtime/library_binding.h"
#include "common/strings/log.h"
#include "common/runtime/process_state.h"
#include "common/runtime/sockets.h"
#include "platform/thread.h"

namespace common {
namespace {

constexpr const char* kTag = "RetrieveURL";
constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;
constexpr uint32_t kProxyConnectTimeoutSeconds = 30;
constexpr size_t kContentTypeField = 100;  // 99 characters and the NUL
constexpr size_t kMaxLocation = 32768;
constexpr size_t kMaxLoggedBytes = 4096;
constexpr size_t kSslMessageSize = 2048;
constexpr const char* kMask = "****";

// What RetrieveURL makes of a URL and a proxy setting.
struct Target {
  std::string url;  // "scheme://..." with trailing blanks removed
  bool ssl = false;
  std::string scheme;  // "http" or "https" as written
  bool has_credentials = false;
  std::string user;
  std::string password;
  std::string host;
  uint16_t port = 0;
  std::string path;  // after the "/" (or "\") that ends the host part
  std::string proxy_host;  // empty: direct
  uint16_t proxy_port = 0;

  uint16_t DefaultPort() const { return ssl ? kHttpsPort : kHttpPort; }
  // Tags new connections and decides whether a kept connection fits this target.
  std::string Key() const { return KeepAliveKey(scheme, host, port, proxy_host, proxy_port); }
};

// A decimal port of 1 to 65535 and nothing else.
bool ParsePort(std::string_view text, uint16_t& port) {
  // Rejecting more than five digits up front keeps value within uint32_t; "65536" passes this
  // check but fails the range check below.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // Port 0 is rejected; leading zeros are accepted, so "080" gives 80.
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

size_t SchemeEnd(std::string_view url) {
  size_t mark = url.find("://");
  // 0 when there is no "://", so callers treat the whole text as coming after the scheme.
  return mark == std::string_view::npos ? 0 : mark + 3;
}

// Reads url and proxy; false with the reason in error.
bool ParseTarget(const std::string& url, const std::string& proxy, Target& t, std::string& error) {
  t = Target();
  t.url = url.find("://") == std::string::npos ? "http://" + url : url;
  common::TrimRight(t.url);
  while (!t.url.empty() && t.url.back() == '\0') t.url.pop_back();
  // Control characters and DEL anywhere reject the URL, so none can reach the request line or the
  // headers built from it.
  for (char c : t.url) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) {
      error = "Invalid character in URL";
      return false;
    }
  }
  if (common::StartsWithNoCase(t.url, "https://")) {
    t.ssl = true;
  } else if (!common::StartsWithNoCase(t.url, "http://")) {
    error = "Unsupported URL";
    return false;
  }
  size_t start = SchemeEnd(t.url);
  // Keeps the scheme as written, for example "HTTPS", for keys and redirect targets.
  t.scheme = t.url.substr(0, start - 3);
  std::string_view rest = std::string_view(t.url).substr(start);
  size_t separator = rest.find('/');
  // A backslash ends the host part only when no '/' follows the scheme.
  if (separator == std::string_view::npos) separator = rest.find('\\');
  std::string_view authority = rest.substr(0, separator);
  if (separator != std::string_view::npos) t.path = std::string(rest.substr(separator + 1));
  // The last '@' splits the credentials from the host, so a password holding '@' stays whole. The
  // first ':' splits user from password, so "u:p:q" gives password "p:q".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    size_t colon = credentials.find(':');
    t.user = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos) t.password = std::string(credentials.substr(colon + 1));
    // A bare "@" gives no credentials, so no Authorization header is sent.
    t.has_credentials = !t.user.empty() || !t.password.empty();
    authority = authority.substr(at + 1);
  }
  size_t colon = authority.find(':');
  t.host = std::string(authority.substr(0, colon));
  t.port = t.DefaultPort();
  // An empty port, as in "host:", fails ParsePort and rejects the URL.
  if (colon != std::string_view::npos && !ParsePort(authority.substr(colon + 1), t.port)) {
    error = "Invalid port in URL";
    return false;
  }
  if (t.host.empty()) {
    error = "No host in URL";
    return false;
  }
  // Hosts beginning with 127.0.0. are reached directly even when a proxy is set; a proxy without
  // ":port" uses port 80.
  if (!proxy.empty() && !common::StartsWithNoCase(t.host, "127.0.0.")) {
    size_t mark = proxy.find(':');
    t.proxy_host = proxy.substr(0, mark);
    t.proxy_port = kHttpPort;
    if (t.proxy_host.empty() ||
        (mark != std::string::npos && !ParsePort(std::string_view(proxy).substr(mark + 1), t.proxy_port))) {
      error = "Invalid proxy " + proxy;
      return false;
    }
  }
  return true;
}

// text as the caller wants it logged.
std::string ForLog(std::string text, const LogView& view) {
  return view.mask ? view.mask(text) : text;
}

// The URL with its password shown as "****".
std::string MaskedUrl(const std::string& url) {
  size_t start = SchemeEnd(url);
  size_t end = url.find_first_of("/\\", start);
  std::string_view authority = std::string_view(url).substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return url;
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return url;
  std::string masked = url;
  // colon counts from the start of authority, so start + colon + 1 is the first character of the
  // password and at - colon - 1 its length.
  masked.replace(start + colon + 1, at - colon - 1, kMask);
  return masked;
}

}  // namespace

std::string MaskQueryValue(std::string text, std::string_view key) {
  if (key.empty()) return text;
  size_t query = text.find('?');
  // The search starts at the '?' and then visits each '&', checking for key= right after it;
  // nothing is masked when there is no '?'.
  for (size_t at = query; at != std::string::npos && at < text.size(); at = text.find('&', at + 1)) {
    const size_t name = at + 1;
    // An '=' must follow the name at once, so key "pw" does not match "pwd=x".
    if (text.compare(name, key.size(), key) != 0 || name + key.size() >= text.size() ||
        text[name + key.size()] != '=') {
      continue;
    }
    const size_t value = name + key.size() + 1;
    // The value ends at '&', a blank, a line break or '#': "?pw=abc&x=1" becomes "?pw=****&x=1".
    size_t end = text.find_first_of("& \r\n#", value);
    if (end == std::string::npos) end = text.size();
    text.replace(value, end - value, kMask);
    // The replace changes the text's length, so the next '&' is searched for from the masked value
    // rather than from the old index.
    at = value;
  }
  return text;
}

namespace {

std::string HostAndPort(const Target& t) {
  std::string text = t.host;
  // The port shows only when it is not the scheme's default, as in "h:8080" for http.
  if (t.port != t.DefaultPort()) text += ":" + std::to_string(t.port);
  return text;
}

// The request; *secret_at and *secret_size locate the encoded credentials
// so that the logged copy can hide them (npos when there are none).
std::string BuildRequest(const Target& t, bool keep_alive, size_t* secret_at, size_t* secret_size) {
  std::string request = "GET ";
  // Through a proxy, plain http needs the absolute URL in the request line; https goes through a
  // CONNECT tunnel and keeps the plain path.
  if (!t.proxy_host.empty() && !t.ssl) request += "http://" + HostAndPort(t);
  request += "/" + t.path;
  request += " HTTP/1.1\r\nUser-Agent: ";
  request += kProductBanner;
  request += "\r\nAccept: */*\r\n";
  // Without a caller to hand the connection back to, the server is asked to close after answering.
  if (!keep_alive) request += "Connection: close\r\n";
  *secret_at = std::string::npos;
  *secret_size = 0;
  if (t.has_credentials) {
    request += "Authorization: Basic ";
    // The offset recorded next is where the Base64 text starts, so RetrieveURL can lay "****" over
    // exactly that text in the logged copy.
    std::string secret = common::Base64EncodeString(t.user + ":" + t.password);
    *secret_at = request.size();
    *secret_size = secret.size();
    request += secret + "\r\n";
  }
  request += "Host: " + HostAndPort(t) + "\r\n\r\n";
  return request;
}

void LogText(std::string_view text) {
  // At most kMaxLoggedBytes (4096) of any text is logged.
  std::string shown(text.substr(0, kMaxLoggedBytes));
  Log(kTag, shown.c_str());
}

// An answer as the caller wants it logged: whole, or its head and the size
// of its body.
void LogAnswer(std::string_view response, const LogView& view) {
  if (!view.hide_answer_body) {
    LogText(response);
    return;
  }
  // A length of 0 means no end of the header was found, and then the whole answer is logged.
  const size_t head = GetHttpHeaderLength(response);
  LogText(response.substr(0, head != 0 ? head : response.size()));
  if (head != 0) LogF(kTag, "(%zu bytes of content)", response.size() - head);
}

// Opens a new connection for t: TCP to the proxy or the host, the CONNECT
// tunnel through a proxy for SSL, and the SSL session.
bool OpenConnection(const Target& t, KeepAliveConnection& connection) {
  connection = KeepAliveConnection();
  const bool via_proxy = !t.proxy_host.empty();
  const std::string& host = via_proxy ? t.proxy_host : t.host;
  const uint16_t port = via_proxy ? t.proxy_port : t.port;
  // Only a name that is not a dotted quad needs a lookup, so only such a name is announced.
  if (!ParseDottedQuad(host, nullptr)) LogF(kTag, "Looking up %s", host.c_str());
  plat::Socket socket = plat::kInvalidSocket;
  bool resolved = true;
  if (ConnectToHost(host, port, &socket, kConnectTimeoutMs, &resolved) != 0) {
    LogF(kTag, resolved ? "Connect failed for %s" : "Lookup failed for %s", host.c_str());
    return false;
  }
  connection.socket = socket;
  connection.key = t.Key();
  if (!t.ssl) return true;

  if (via_proxy) {
    std::string connect = "CONNECT " + t.host + ":" + std::to_string(t.port) + " HTTP/1.1\r\n\r\n";
    LogText(connect);
    std::string answer;
    uint16_t status = 0;
    if (SendData(socket, nullptr, connect) &&
        HttpResponseWait(socket, nullptr, answer, true, kProxyConnectTimeoutSeconds) != 0) {
      status = IsHttpStatusLine(answer);
    }
    // A status of 0 is left when the send failed or no answer came, and it fails like any status
    // outside 2xx.
    if (status < 200 || status >= 300) {
      LogF(kTag, "Proxy server rejected CONNECT request (status %u)", status);
      if (!answer.empty()) LogText(answer);
      // The socket is closed before giving up, so a refused tunnel leaves nothing open.
      CloseKeepAlive(connection);
      return false;
    }
  }
  // The buffer starts zeroed, so message[0] tells below whether the session setup wrote a note.
  char message[kSslMessageSize] = {};
  connection.ssl = Ssl()->sslInitSession(socket, message, sizeof message);
  if (connection.ssl == nullptr) {
    LogF(kTag, "SSL connection failed: %s", message);
    CloseKeepAlive(connection);
    return false;
  }
  Log(kTag, "Using SSL");
  if (message[0] != '\0') Log(kTag, message);
  return true;
}

// Sends the request and reads the answer on a kept connection when one is
// usable, else (or when the kept one fails) on a new connection.
bool Exchange(const Target& t, const std::string& request, const std::string& logged,
              KeepAliveConnection* keep_alive, KeepAliveConnection& connection,
              std::string& response, uint32_t timeout_seconds, uint32_t whole_seconds,
              uint32_t started, bool* too_large) {
  // At most two rounds: the first may use the kept connection, and only a failure on a reused
  // connection earns a second round on a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool reused = false;
    if (attempt == 0 && keep_alive != nullptr && keep_alive->IsOpen()) {
      // The kept connection is always moved out of *keep_alive, so the caller never keeps a socket
      // that this function closes.
      connection = std::move(*keep_alive);
      *keep_alive = KeepAliveConnection();
      // A kept connection is reused only when its key matches this target and WaitForSocketData
      // returns nonzero; otherwise it is closed.
      if (connection.key == t.Key() && WaitForSocketData(connection.socket) != 0) {
        Log(kTag, "Using keep-alive socket");
        reused = true;
      } else {
        CloseKeepAlive(connection);
        Log(kTag, "Keep-alive socket failed, opening new connection");
      }
    }
    if (!reused && !OpenConnection(t, connection)) return false;
    LogText(logged);
    // What is left of the whole time once connected (at least a second).
    uint32_t left = 0;
    if (whole_seconds != 0) {
      const uint32_t spent = (plat::TickCount() - started) / 1000u;
      // With whole_seconds 10 and 4 s spent before sending, 6 s are left; once all the time is
      // spent, 1 s is passed rather than 0.
      left = spent < whole_seconds ? whole_seconds - spent : 1;
    }
    if (SendData(connection.socket, connection.ssl, request) &&
        HttpResponseWait(connection.socket, connection.ssl, response, false, timeout_seconds, left,
                         too_large) != 0) {
      return true;
    }
    CloseKeepAlive(connection);
    // An answer that is too large ends the exchange, even on a reused connection.
    if (*too_large) return false;
    // A failure on a new connection gets no second round.
    if (!reused) {
      Log(kTag, "timeout waiting for response");
      return false;
    }
    Log(kTag, "Keep-alive failed, opening new connection");
  }
  return false;
}

// True when text begins with a scheme ("letters://").
bool HasScheme(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z'))) ++i;
  return i > 0 && text.substr(i, 3) == "://";
}

// The URL a Location value leads to, resolved against t: a scheme-relative
// reference ("//host/x") takes t's scheme; a path ("/x") t's scheme, host
// and port; a query ("?q") t's path; any other relative reference ("x",
// "../x") t's directory, as a browser resolves it.
std::string RedirectTarget(const Target& t, const std::string& location) {
  if (HasScheme(location)) return location;
  if (location.rfind("//", 0) == 0) return t.scheme + ":" + location;
  const std::string origin = t.scheme + "://" + HostAndPort(t);
  if (location.rfind("/", 0) == 0) return origin + location;
  std::string path = t.path.substr(0, t.path.find_first_of("?#"));
  if (location.rfind("?", 0) == 0) return origin + "/" + path + location;
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return origin + "/" + directory + location;
}

// Carries the credentials of t over to next when it names the same host.
std::string CarryCredentials(const Target& t, std::string next) {
  size_t start = 0;
  if (common::StartsWithNoCase(next, "http://")) start = 7;
  else if (common::StartsWithNoCase(next, "https://")) start = 8;
  else return next;  // not fetched at all
  size_t end = next.find('/', start);
  std::string_view authority = std::string_view(next).substr(start, end == std::string::npos ? std::string::npos : end - start);
  // A location that names credentials of its own keeps them.
  if (authority.find('@') != std::string_view::npos) return next;
  // Only the host name is compared, so the same host on another port also gets the credentials.
  std::string_view host = authority.substr(0, authority.find(':'));
  if (t.ssl && start == 7) {
    // Never from an encrypted connection onto a plain one.
    Log(kTag, "Not sending credentials on a redirect from https to http");
    return next;
  }
  if (common::EqualsNoCase(host, t.host)) {
    Log(kTag, "Re-using Authorization header on redirect request");
    next.insert(start, t.user + ":" + t.password + "@");
  } else {
    Log("Old Host", t.host.c_str());
    Log("New Host", std::string(host).c_str());
  }
  return next;
}

// The URL a redirect to location leads to from t, with t's credentials
// where they may go along.
std::string NextRedirectUrl(const Target& t, const std::string& location) {
  std::string next = RedirectTarget(t, location);
  return t.has_credentials ? CarryCredentials(t, next) : next;
}

// The first character of the status code: after the first blank and any
// further blanks; NUL when there is none.
char StatusDigit(std::string_view response) {
  // "HTTP/1.1 302 Found" gives '3'; an answer with no blank gives NUL, which ends as an unknown
  // response.
  size_t blank = response.find(' ');
  if (blank == std::string_view::npos) return '\0';
  size_t pos = common::SkipSpaces(response, blank);
  return pos < response.size() ? response[pos] : '\0';
}

}  // namespace

bool RetrieveURL(const std::string& url, const std::string& proxy, HttpFetch& fetch,
                 uint32_t redirect_depth, bool accept_error_responses,
                 KeepAliveConnection* keep_alive, uint32_t timeout_seconds,
                 uint32_t whole_seconds, const LogView& log_view) {
  // fetch is reset first, so a false return leaves no earlier answer in it; Exchange may still set
  // too_large.
  fetch = HttpFetch();
  const uint32_t started = plat::TickCount();
  Target t;
  std::string error;
  if (!ParseTarget(url, proxy, t, error)) {
    LogF(kTag, "%s: %s", error.c_str(),
         common::PrintableText(ForLog(MaskedUrl(url), log_view)).c_str());
    return false;
  }
  LogF(kTag, "Retrieving %s", ForLog(MaskedUrl(t.url), log_view).c_str());
  if (t.ssl && !SslAvailable()) {
    Log(kTag, "SSL is not available: an https URL cannot be retrieved");
    return false;
  }

  size_t secret_at = 0;
  size_t secret_size = 0;
  std::string request = BuildRequest(t, keep_alive != nullptr, &secret_at, &secret_size);
  std::string logged = request;
  // Only the logged copy is masked; the request that is sent keeps the real credentials.
  if (secret_at != std::string::npos) logged.replace(secret_at, secret_size, kMask);
  logged = ForLog(std::move(logged), log_view);

  KeepAliveConnection connection;
  std::string response;
  if (!Exchange(t, request, logged, keep_alive, connection, response, timeout_seconds,
                whole_seconds, started, &fetch.too_large)) {
    return false;
  }

  LogAnswer(response, log_view);
  // The connection goes back to the caller only for an HTTP/1.1 answer whose Connection header
  // does not begin with "close"; otherwise it is closed here.
  if (keep_alive != nullptr && response.rfind("HTTP/1.1", 0) == 0 &&
      !common::StartsWithNoCase(GetHttpHeader(response, "Connection:", kMaxLoggedBytes), "close")) {
    *keep_alive = std::move(connection);
    connection = KeepAliveConnection();
    Log(kTag, "Saving keep-alive socket");
  } else {
    CloseKeepAlive(connection);
  }

  char digit = StatusDigit(response);
  if (digit == '3') {
    std::string location = GetHttpHeader(response, "Location:", kMaxLocation);
    // The Location value ends at its first blank or control character, so a trailing CR or blanks
    // are dropped.
    size_t cut = 0;
    while (cut < location.size() && static_cast<unsigned char>(location[cut]) > 32) ++cut;
    location.resize(cut);
    if (!location.empty()) {
      Log(kTag, "got redirection response");
      LogAnswer(response, log_view);
      std::string next = NextRedirectUrl(t, location);
      uint32_t depth = redirect_depth + 1;
      // With a depth limit of d, the call at depth d - 1 refuses its redirect, so a call made at
      // depth 0 follows at most d - 1 redirects.
      if (depth >= kMaxRedirectDepth) {
        LogF(kTag, "Too many redirects (%u), not following %s", depth,
             ForLog(MaskedUrl(next), log_view).c_str());
        return false;
      }
      response.clear();
      uint32_t left = 0;
      if (whole_seconds != 0) {
        // The redirect gets what is left of the whole time.
        const uint32_t spent = (plat::TickCount() - started) / 1000u;
        // A redirect with no whole seconds left is not started.
        if (spent >= whole_seconds) {
          LogF(kTag, "No time left within %u s for %s", whole_seconds,
               ForLog(MaskedUrl(next), log_view).c_str());
          return false;
        }
        left = whole_seconds - spent;
      }
      // The redirect goes out with no kept connection (nullptr), so it uses a new connection, with
      // the same proxy and the same acceptance of error answers.
      return RetrieveURL(next, proxy, fetch, depth, accept_error_responses, nullptr, timeout_seconds,
                         left, log_view);
    }
  }
  // A 3xx without a Location is accepted only with accept_error_responses, like any other status
  // outside 2xx.
  if (digit == '2') {
    Log(kTag, "got success response");
  } else if (digit >= '0' && digit <= '9' && accept_error_responses) {
    Log(kTag, "got http error response");
  } else {
    Log(kTag, "got unknown response");
    LogAnswer(response, log_view);
    return false;
  }

  // header_length is 0 when no end of the header is found, and then the whole answer counts as the
  // body.
  fetch.header_length = GetHttpHeaderLength(response);
  fetch.body_length = response.size() - fetch.header_length;
  fetch.content_type = GetHttpHeader(response, "Content-Type:", kContentTypeField);
  LogF(kTag, "Content-Type: %s", fetch.content_type.c_str());
  fetch.response = std::move(response);
  return true;
}

std::string RedirectUrl(const std::string& url, const std::string& location) {
  Target t;
  std::string error;
  // Empty when url cannot be read, for example an ftp URL.
  return ParseTarget(url, "", t, error) ? NextRedirectUrl(t, location) : std::string();
}

std::string KeepAliveKeyForUrl(const std::string& url, const std::string& proxy) {
  Target t;
  std::string error;
  // Empty when the URL cannot be read; FetchCallbackUrl then takes nothing from the pool.
  return ParseTarget(url, proxy, t, error) ? t.Key() : std::string();
}

std::string UrlHost(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return url;
  size_t slash = url.find('/', start + 3);
  return slash == std::string::npos ? url : url.substr(0, slash);
}

}  // namespace common
