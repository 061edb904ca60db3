// Connection-oriented WSP PDUs; see wsp_pdu.h.
#include "libs/vadrin/wsp_pdu.h"

#include <array>

#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"

namespace vadrin {
namespace {

constexpr uint8_t kVersion10 = 0x10;
constexpr uint8_t kCapClientSduSize = 0x80;
constexpr uint8_t kCapServerSduSize = 0x81;
constexpr uint8_t kFieldContentLength = 0x0D;
// The same octet means two things: a page shift when it starts a header, and a text quote when it
// starts a text value.
constexpr uint8_t kShiftDelimiter = 0x7F;
constexpr uint8_t kTextQuote = 0x7F;

// The well-known header field names, by number.
constexpr std::array<const char*, 0x48> kFieldNames = {
    "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Accept-Ranges", "Age",
    "Allow", "Authorization", "Cache-Control", "Connection", "Content-Base", "Content-Encoding",
    "Content-Language", "Content-Length", "Content-Location", "Content-MD5", "Content-Range",
    "Content-Type", "Date", "Etag", "Expires", "From", "Host", "If-Modified-Since", "If-Match",
    "If-None-Match", "If-Range", "If-Unmodified-Since", "Location", "Last-Modified",
    "Max-Forwards", "Pragma", "Proxy-Authenticate", "Proxy-Authorization", "Public", "Range",
    "Referer", "Retry-After", "Server", "Transfer-Encoding", "Upgrade", "User-Agent", "Vary",
    "Via", "Warning", "WWW-Authenticate", "Content-Disposition", "X-Wap-Application-Id",
    "X-Wap-Content-URI", "X-Wap-Initiator-URI", "Accept-Application", "Bearer-Indication",
    "Push-Flag", "Profile", "Profile-Diff", "Profile-Warning", "Expect", "TE", "Trailer",
    "Accept-Charset", "Accept-Encoding", "Cache-Control", "Content-Range", "X-Wap-Tod",
    "Content-ID", "Set-Cookie", "Cookie", "Encoding-Version", "Profile-Warning",
    "Content-Disposition", "X-WAP-Security", "Cache-Control",
};

// Writes a NUL-terminated Text-string. A text whose first octet is 0x80 or above gets the 0x7F
// quote in front, so a decoder does not read it as a well-known code. For example, UTF-8 "é…" goes
// out as 7F C3 A9 … 00, and an empty text as a single 00.
void AppendText(std::string_view text, std::vector<uint8_t>& out) {
  if (!text.empty() && static_cast<uint8_t>(text[0]) >= 0x80) out.push_back(kTextQuote);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// A text from the gateway fit for a line of the answer text: no control
// characters (a CR or LF would start a header line or the body of its own).
bool LineSafe(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Tab is the only control character let through; octets of 0x80 and above (UTF-8) pass
    // unchanged.
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
  }
  return true;
}

// A header name fit for a Token-text and a value fit for a Text-string.
bool CarriableHeader(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Names exclude spaces, controls, DEL, non-ASCII and colons. Values only exclude NUL, which
    // would end the Text-string early, and CR or LF. An empty value is allowed.
    if (u <= 0x20 || u >= 0x7F || c == ':') return false;
  }
  for (char c : value) {
    if (c == '\0' || c == '\r' || c == '\n') return false;
  }
  return true;
}

// Every header goes as an application header (name text, then value text), never as a well-known
// field code. Callers check CarriableHeader first.
void AppendHeaderLines(const std::vector<std::pair<std::string, std::string>>& headers,
                       std::vector<uint8_t>& out) {
  for (const auto& [name, value] : headers) {
    AppendText(name, out);
    AppendText(value, out);
  }
}

// Splits "Name: value\r\n" lines; false on a line without a colon.
bool ParseHeaderLines(std::string_view text, std::vector<std::pair<std::string, std::string>>& headers) {
  // Accepts LF or CRLF endings and skips blank lines. Headers are appended, not replaced, and
  // those parsed before a bad line stay in the vector when false is returned.
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Whitespace around the value is stripped on both sides; the name is kept exactly as written.
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(common::TrimRightView(value)));
  }
  return true;
}

// A capability is its length as a uintvar, then the identity octet and the value as a uintvar. For
// a value of 1400 (uintvar 8A 78) with identity 0x80, the output is 03 80 8A 78.
void AppendCapability(uint8_t identity, uint32_t value, std::vector<uint8_t>& out) {
  std::vector<uint8_t> body = {identity};
  common::EncodeUintvar(value, body);
  common::EncodeUintvar(static_cast<uint32_t>(body.size()), out);
  out.insert(out.end(), body.begin(), body.end());
}

// A Content-type-value: a well-known number, a text, or a Value-length with
// either and parameters (which are dropped).
bool DecodeContentType(const uint8_t*& p, const uint8_t* end, std::string& type) {
  if (p >= end) return false;
  // Three forms, chosen by the first octet: 0x80 and above is a well-known short code, 0x20 to
  // 0x7F is text (including the quote), and below 0x20 is a value length.
  if (*p >= 0x80) {
    type = common::WspContentTypeName(*p++ & 0x7F);
    return true;
  }
  if (*p >= 0x20) return common::DecodeTextString(p, end, type);
  const uint8_t* q = p;
  uint32_t length = 0;
  if (!common::DecodeValueLength(q, end, length)) return false;
  const uint8_t* value_end = q + length;
  // A zero-length general form is refused; it would name no type at all.
  if (q >= value_end) return false;
  if (*q >= 0x20 && *q < 0x80) {
    if (!common::DecodeTextString(q, value_end, type)) return false;
  } else {
    uint32_t number = 0;
    if (!common::DecodeIntegerValue(q, value_end, number)) return false;
    const char* name = common::WspContentTypeTableName(number);
    type = name != nullptr ? name : "application/unknown";
  }
  // Jumping to the end of the value length steps over any parameters after the type.
  p = value_end;
  return true;
}

// The headers of a block: text-valued ones (and Content-Length) are kept,
// the rest stepped over.
bool DecodeHeaders(const uint8_t* p, const uint8_t* end,
                   std::vector<std::pair<std::string, std::string>>& headers) {
  // Well-known field names apply only on code page 1. After a shift to any other page, such fields
  // are stepped over rather than named wrongly.
  bool default_page = true;
  while (p < end) {
    const uint8_t first = *p;
    if (first == kShiftDelimiter) {  // a page shift: its number follows
      if (end - p < 2) return false;
      default_page = p[1] == 1;
      p += 2;
      continue;
    }
    // Octets 1 to 31 are shift-to-page shortcuts; 1 returns to the default page.
    if (first >= 1 && first <= 31) {  // a short-cut page shift
      default_page = first == 1;
      ++p;
      continue;
    }
    if (first >= 0x80) {
      ++p;
      // For example, 0x8D selects field 0x0D, Content-Length.
      const uint8_t field = first & 0x7F;
      if (p >= end) return false;
      const char* name = default_page && field < kFieldNames.size() ? kFieldNames[field] : nullptr;
      if (*p >= 0x20 && *p < 0x80) {
        std::string value;
        if (!common::DecodeTextString(p, end, value)) return false;
        // The value is decoded even when it is dropped, so p still moves past it.
        if (name != nullptr && LineSafe(value)) headers.emplace_back(name, value);
        continue;
      }
      // A numeric Content-Length is kept as decimal text; a short integer 0x9E, for instance,
      // becomes "30".
      if (name != nullptr && field == kFieldContentLength) {
        const uint8_t* q = p;
        uint32_t number = 0;
        if (common::DecodeIntegerValue(q, end, number)) {
          headers.emplace_back(name, std::to_string(number));
          p = q;
          continue;
        }
      }
      const uint8_t* next = common::SkipWspValue(p, end);
      // A skip that does not advance counts as malformed, so the loop cannot stall on one value.
      if (next == p || (next == end && p >= end)) return false;
      p = next;
      continue;
    }
    // Any other first octet starts an application header, whose name is a Token-text.
    std::string name;
    std::string value;
    if (!common::DecodeTextString(p, end, name)) return false;
    // A value starting with a control or high octet is binary rather than text (the quote octet
    // still counts as text), so it is stepped over.
    if (p < end && (*p < 0x20 || *p >= 0x80) && *p != kTextQuote) {
      // An application header whose value is not text: step over it.
      const uint8_t* next = common::SkipWspValue(p, end);
      p = next;
      continue;
    }
    if (!common::DecodeTextString(p, end, value)) return false;
    // Names that are empty, contain a colon, or hold a control character are dropped, as are
    // values with control characters. Such entries could not form a single "Name: value" line.
    if (!name.empty() && LineSafe(name) && LineSafe(value) && name.find(':') == std::string::npos) {
      headers.emplace_back(std::move(name), std::move(value));
    }
  }
  return true;
}

const char* ReasonPhrase(uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // An unlisted status still gets a phrase, for example "HTTP/1.1 418 Status".
    default: return "Status";
  }
}

}  // namespace

std::vector<uint8_t> EncodeConnect(std::string_view header_lines) {
  std::vector<std::pair<std::string, std::string>> headers;
  // A failed parse is not fatal here: headers from lines before the bad one are still sent.
  ParseHeaderLines(header_lines, headers);
  std::vector<uint8_t> caps;
  AppendCapability(kCapClientSduSize, kMaxSduSize, caps);
  AppendCapability(kCapServerSduSize, kMaxSduSize, caps);
  std::vector<uint8_t> encoded;
  for (const auto& [name, value] : headers) {
    // Connect drops headers it cannot carry, while EncodeMethod refuses the whole request for
    // them.
    if (CarriableHeader(name, value)) {
      AppendText(name, encoded);
      AppendText(value, encoded);
    }
  }
  // Layout: PDU type, version 1.0, capabilities length, headers length, then the capabilities and
  // the headers.
  std::vector<uint8_t> out = {kWspConnect, kVersion10};
  common::EncodeUintvar(static_cast<uint32_t>(caps.size()), out);
  common::EncodeUintvar(static_cast<uint32_t>(encoded.size()), out);
  out.insert(out.end(), caps.begin(), caps.end());
  out.insert(out.end(), encoded.begin(), encoded.end());
  return out;
}

// The PDU type, then the gateway's session id as a uintvar; session 0x2A gives {kWspDisconnect,
// 0x2A}.
std::vector<uint8_t> EncodeDisconnect(uint32_t server_session_id) {
  std::vector<uint8_t> out = {kWspDisconnect};
  common::EncodeUintvar(server_session_id, out);
  return out;
}

bool ParseRequestText(std::string_view text, HttpRequestText& request) {
  // The head ends at the first CRLF CRLF, or failing that at LF LF; text with neither is refused.
  const size_t head_end = text.find("\r\n\r\n");
  size_t body_at = head_end == std::string_view::npos ? std::string_view::npos : head_end + 4;
  std::string_view head = text.substr(0, head_end);
  if (head_end == std::string_view::npos) {
    const size_t lf = text.find("\n\n");
    if (lf == std::string_view::npos) return false;
    head = text.substr(0, lf);
    body_at = lf + 2;
  }
  const size_t eol = head.find('\n');
  std::string_view line = head.substr(0, eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Requires a non-empty method, a non-empty URL with no spaces, and a version starting with
  // "HTTP/". For example, "GET /x HTTP/1.1" gives sp1 = 3, sp2 = 6 and URL "/x".
  if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
  if (!common::StartsWithNoCase(line.substr(sp2 + 1), "HTTP/")) return false;
  request.method = std::string(line.substr(0, sp1));
  request.url = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  request.headers.clear();
  // Header lines are read only if a line follows the request line.
  if (eol != std::string_view::npos && !ParseHeaderLines(head.substr(eol + 1), request.headers)) return false;
  // The body is everything after the blank line; a Content-Length header is not checked against
  // it.
  request.body = text.substr(body_at);
  return true;
}

bool EncodeMethod(const HttpRequestText& request, std::vector<uint8_t>& out) {
  const bool post = common::EqualsNoCase(request.method, "POST");
  if (!post && !common::EqualsNoCase(request.method, "GET")) return false;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : request.headers) {
    // Dropped because a Post's data simply runs to the end of the PDU.
    if (common::EqualsNoCase(name, "Content-Length")) continue;
    if (common::EqualsNoCase(name, "Content-Type")) {
      content_type = value;
      continue;
    }
    // Any header that cannot be carried makes the whole request fail, so nothing is sent.
    if (!CarriableHeader(name, value)) return false;
    headers.emplace_back(name, value);
  }
  std::vector<uint8_t> encoded;
  AppendHeaderLines(headers, encoded);
  out.push_back(post ? kWspPost : kWspGet);
  common::EncodeUintvar(static_cast<uint32_t>(request.url.size()), out);
  // A Get carries the URI and headers only; any body in the text is ignored.
  if (!post) {
    out.insert(out.end(), request.url.begin(), request.url.end());
    out.insert(out.end(), encoded.begin(), encoded.end());
    return true;
  }
  std::vector<uint8_t> type;
  const uint8_t code = common::WspContentTypeCode(content_type);
  // A well-known type goes as one octet (text/plain, code 0x03, as 0x83); any other type goes as
  // text.
  if (code != common::kUnknownContentTypeCode && code < 0x80) {
    type.push_back(static_cast<uint8_t>(0x80 | code));
  } else {
    if (!CarriableHeader("Content-Type", content_type)) return false;
    AppendText(content_type, type);
  }
  // The headers length counts the content type together with the other headers.
  common::EncodeUintvar(static_cast<uint32_t>(type.size() + encoded.size()), out);
  out.insert(out.end(), request.url.begin(), request.url.end());
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), encoded.begin(), encoded.end());
  out.insert(out.end(), request.body.begin(), request.body.end());
  return true;
}

WspDecode DecodeConnectReply(const uint8_t* p, const uint8_t* end, uint32_t& server_session_id) {
  if (p >= end) return WspDecode::Malformed;
  if (*p != kWspConnectReply) return WspDecode::Unexpected;
  ++p;
  uint32_t caps = 0;
  uint32_t headers = 0;
  if (!common::DecodeUintvar(p, end, server_session_id) || !common::DecodeUintvar(p, end, caps) ||
      !common::DecodeUintvar(p, end, headers)) {
    return WspDecode::Malformed;
  }
  // Summed in 64 bits so two large uintvars cannot wrap. Only the lengths are checked;
  // capabilities and headers are not read. {ConnectReply, 0x2A, 0, 0} yields session 42.
  if (static_cast<uint64_t>(caps) + headers > static_cast<uint64_t>(end - p)) return WspDecode::Malformed;
  return WspDecode::Ok;
}

WspDecode DecodeReply(const uint8_t* p, const uint8_t* end, WspReply& reply) {
  if (p >= end) return WspDecode::Malformed;
  if (*p != kWspReply) return WspDecode::Unexpected;
  ++p;
  if (p >= end) return WspDecode::Malformed;
  reply = WspReply{};
  reply.status = HttpStatusOfOctet(*p++);
  uint32_t headers_length = 0;
  // The bound check keeps headers_end inside the buffer.
  if (!common::DecodeUintvar(p, end, headers_length) || headers_length > static_cast<size_t>(end - p)) {
    return WspDecode::Malformed;
  }
  const uint8_t* headers_end = p + headers_length;
  if (headers_length > 0) {
    // A non-empty header block must begin with a content type, and that type must be safe for a
    // line of the answer text.
    if (!DecodeContentType(p, headers_end, reply.content_type) || !LineSafe(reply.content_type)) {
      return WspDecode::Malformed;
    }
    if (!DecodeHeaders(p, headers_end, reply.headers)) return WspDecode::Malformed;
  }
  // body points into the caller's buffer, so that buffer must outlive the reply until
  // ReplyToHttpText has copied it.
  reply.body = headers_end;
  reply.body_length = static_cast<size_t>(end - headers_end);
  return WspDecode::Ok;
}

std::string ReplyToHttpText(const WspReply& reply) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
  if (!reply.content_type.empty()) text += "Content-Type: " + reply.content_type + "\r\n";
  for (const auto& [name, value] : reply.headers) {
    // The gateway's own Content-Length and Content-Type entries are left out; the decoded content
    // type and the real body length replace them.
    if (common::EqualsNoCase(name, "Content-Length") || common::EqualsNoCase(name, "Content-Type")) continue;
    text += name + ": " + value + "\r\n";
  }
  // Always the actual body size, 9000 for the test gateway's answer.
  text += "Content-Length: " + std::to_string(reply.body_length) + "\r\n\r\n";
  text.append(reinterpret_cast<const char*>(reply.body), reply.body_length);
  return text;
}

uint8_t WspStatusOctet(uint16_t status) {
  const uint16_t rest = status % 100;
  switch (status / 100) {
    // Each class fills a low nibble from its base. 4xx codes past 415 run into 0x50, so 5xx starts
    // at 0x60. For example, 404 gives 0x44, 416 gives 0x50, 500 gives 0x60, and 207 gives 0 (not
    // representable).
    case 1: return rest <= 1 ? static_cast<uint8_t>(0x10 + rest) : 0;
    case 2: return rest <= 6 ? static_cast<uint8_t>(0x20 + rest) : 0;
    case 3: return rest <= 7 ? static_cast<uint8_t>(0x30 + rest) : 0;
    case 4: return rest <= 17 ? static_cast<uint8_t>(0x40 + rest) : 0;
    case 5: return rest <= 5 ? static_cast<uint8_t>(0x60 + rest) : 0;
    default: return 0;
  }
}

// The inverse of WspStatusOctet: 0x20 gives 200, and 0x5X gives 416 + X. High nibbles 0 and 7 to F
// give 0.
uint16_t HttpStatusOfOctet(uint8_t octet) {
  const uint8_t rest = octet & 0x0F;
  switch (octet >> 4) {
    case 1: return static_cast<uint16_t>(100 + rest);
    case 2: return static_cast<uint16_t>(200 + rest);
    case 3: return static_cast<uint16_t>(300 + rest);
    case 4: return static_cast<uint16_t>(400 + rest);
    case 5: return static_cast<uint16_t>(416 + rest);
    case 6: return static_cast<uint16_t>(500 + rest);
    default: return 0;
  }
}

}  // namespace vadrin
