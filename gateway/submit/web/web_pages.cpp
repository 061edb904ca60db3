// Shared replies of the web submission server.
#include "gateway/submit/web/web_pages.h"

#include <algorithm>

#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "platform/file.h"

namespace gw {
namespace {

// Longest line kept from SUBMITOK.HTM; a longer line is split into pieces of this many bytes, and
// each piece becomes a line of its own.
constexpr size_t kMaxTemplateLine = 2048;
// Realm of the 401 challenge when the caller gives no host name.
constexpr char kDefaultRealm[] = "Zint SMS/MMS Gateway";
// The status line and header of a temporary failure: the client is asked
// to come back in a minute.
constexpr char kUnavailableHead[] = "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 60";

// Every header and body line of these replies ends in CR LF; AddLine with an empty line writes the
// empty line that ends the header block.
void AddLine(std::string& out, std::string_view line) {
  out.append(line);
  out.append("\r\n");
}

// Status, content type, no-cache lines and the empty line of a dynamic page.
std::string PageHead(std::string_view status_line) {
  std::string out;
  AddLine(out, status_line);
  AddLine(out, "Content-type: text/html");
  AddLine(out, kNoCacheLines);
  AddLine(out, "");
  return out;
}

// The error pages: title, "Error:  " heading and an escaped message.
std::string TitledErrorPage(std::string_view status_line, std::string_view title,
                            std::string_view message) {
  std::string out = PageHead(status_line);
  AddLine(out, "<HTML><HEAD><TITLE>");
  AddLine(out, title);
  AddLine(out, "</TITLE></HEAD><BODY><H1>");
  // The heading repeats the title after "Error:  " (two blanks); the title is not escaped, and
  // every caller in this file passes a literal.
  AddLine(out, std::string("Error:  ") + std::string(title));
  AddLine(out, "</H1>");
  // Only the message is escaped, since callers put request text into it; the InvalidParameter test
  // passes "<script>".
  AddLine(out, HtmlEscape(message));
  AddLine(out, "</BODY></HTML>");
  return out;
}

// Reads a decimal number at pos; the number of digits read.
size_t ReadDecimal(std::string_view text, size_t pos, size_t& value) {
  // At most six digits are read, so a width never passes 999999 and the product cannot overflow;
  // further digits stay in the text, e.g. ":1234567" reads 123456 and leaves "7".
  size_t digits = 0;
  value = 0;
  while (pos + digits < text.size() && text[pos + digits] >= '0' && text[pos + digits] <= '9' &&
         digits < 6) {
    value = value * 10 + static_cast<size_t>(text[pos + digits] - '0');
    ++digits;
  }
  return digits;
}

// Cuts value to n bytes on a character boundary and pads it with blanks to
// n bytes, after it or (left) before it.
std::string FitToWidth(std::string_view value, size_t n, bool pad_before) {
  std::string fitted(value);
  // The cut comes first, so the value is never longer than n bytes and n - fitted.size() cannot
  // underflow; widths count bytes, so a multi-byte character cut off leaves a shorter text that
  // the blanks make up to n.
  common::CutAtUtf8Boundary(fitted, n);
  std::string padding(n - fitted.size(), ' ');
  return pad_before ? padding + fitted : fitted + padding;
}

}  // namespace

std::string HtmlEscape(std::string_view text) { return common::HtmlEscape(text, false); }

void ReplacePlaceholderHtml(std::string& text, std::string_view placeholder,
                            std::string_view value, size_t max_length) {
  // An empty placeholder replaces nothing, but the max_length cut at the end still applies.
  if (!placeholder.empty()) {
    size_t from = 0;
    size_t at;
    while ((at = common::FindToken(text, placeholder, from)) != common::kNone) {
      size_t end = at + placeholder.size();
      std::string inserted;
      size_t width = 0;
      bool pad_before = false;
      size_t suffix = 0;
      // Width suffix: for "[@@Name@@:-5]" end points at ':', the '-' sets pad_before, one digit
      // gives width 5, and suffix is 3 (":-5").
      if (end < text.size() && text[end] == ':') {
        size_t pos = end + 1;
        if (pos < text.size() && text[pos] == '-') {
          pad_before = true;
          ++pos;
        }
        size_t digits = ReadDecimal(text, pos, width);
        // A ':' with no digits after it leaves suffix 0, so ":x" stays in the text and the whole
        // value is inserted.
        if (digits > 0) suffix = pos + digits - end;
      }
      // The value is fitted before it is escaped, so the width counts raw bytes and an entity such
      // as &amp; can make the inserted text longer than N.
      inserted = HtmlEscape(suffix > 0 ? FitToWidth(value, width, pad_before) : std::string(value));
      text.replace(at, placeholder.size() + suffix, inserted);
      // The search resumes after the inserted text, so a value that itself holds the placeholder
      // is not replaced again and the loop ends.
      from = at + inserted.size();
    }
  }
  // The cut is applied to the whole text after every replacement, not to each inserted value; the
  // test cuts "abcdef" to "abcd".
  if (max_length != common::kUnbounded) common::CutAtUtf8Boundary(text, max_length);
}

std::string ErrorStatusLine(bool browser, std::string_view status) {
  // A browser gets 200 whatever the error; any other client gets the given status, e.g. "HTTP/1.0
  // 400 Bad Request".
  return browser ? std::string("HTTP/1.0 200 OK") : "HTTP/1.0 " + std::string(status);
}

std::string ForbiddenPage(std::string_view body_line) {
  // A fixed 403 header with no no-cache lines; body_line must carry its own CR LF.
  std::string out =
      "HTTP/1.0 403 Forbidden\r\n"
      "Content-type: text/html\r\n\r\n"
      "<HTML><HEAD><TITLE>\r\n"
      "Connection not allowed\r\n"
      "</TITLE></HEAD><BODY>\r\n";
  out.append(body_line);
  out.append("</BODY></HTML>\r\n");
  return out;
}

std::string SslRequiredPage() {
  return ForbiddenPage("SSL must be used to access this server\r\n");
}

std::string AddressNotAllowedPage(std::string_view peer) {
  return ForbiddenPage("ERROR:  Connection not allowed from " + HtmlEscape(peer) + ".\r\n");
}

std::string HttpsRedirect(std::string_view host, unsigned ssl_port, std::string_view path) {
  // Any port in the Host value is dropped; with no ':' find gives npos and the whole host is kept,
  // e.g. "gw.example.com:8800" becomes "gw.example.com".
  std::string_view name = host.substr(0, host.find(':'));
  std::string out = "HTTP/1.0 302 Redirect\r\nContent-length: 0\r\nLocation: https://";
  out.append(name);
  if (ssl_port != 443) out.append(":" + std::to_string(ssl_port));
  out.append(path);
  out.append("\r\nConnection: close\r\n\r\n");
  return out;
}

std::string AuthorizationRequiredPage(std::string_view host_name) {
  std::string out;
  AddLine(out, "HTTP/1.0 401 Authorization Required");
  AddLine(out, "WWW-Authenticate: Basic realm=\"" +
                   std::string(host_name.empty() ? kDefaultRealm : host_name) + "\"");
  AddLine(out, "");
  for (const char* line : {"<HTML>", "<HEAD>", "<TITLE>Authorization failed</TITLE>", "</HEAD>",
                           "<BODY>", "<PRE>",
                           "Invalid username and password, or your web browser does not "
                           "support authentication.",
                           "</PRE>", "</BODY>", "</HTML>"}) {
    AddLine(out, line);
  }
  return out;
}

std::string ServiceUnavailablePage(std::string_view message) {
  // kUnavailableHead does not go through ErrorStatusLine, so a browser gets 503 too.
  return TitledErrorPage(kUnavailableHead, "Service Unavailable", message);
}

std::string StoreFailurePage() {
  return ServiceUnavailablePage("Account store failure, try again later.");
}

std::string InvalidParameterPage(bool browser, std::string_view message) {
  return TitledErrorPage(ErrorStatusLine(browser, "400 Bad Request"), "Invalid Parameter",
                         message);
}

std::string QuotaExceededPage(bool browser, std::string_view reason) {
  return TitledErrorPage(ErrorStatusLine(browser, "403 Forbidden"), "Message Quota Exceeded",
                         reason);
}

std::string AccountRefusalPage(bool browser, const AccountDecision& decision) {
  // An unanswered check gets 503 whatever the client; a refusal gets the quota page, 403 or 200 by
  // the browser rule.
  return decision.unanswered ? ServiceUnavailablePage(decision.reason)
                             : QuotaExceededPage(browser, decision.reason);
}

std::string HeadedErrorPage(bool browser, std::string_view status, std::string_view title,
                            std::string_view heading, std::string_view text) {
  // Unlike TitledErrorPage, heading and text are escaped here and the title is not.
  std::string out = PageHead(ErrorStatusLine(browser, status));
  AddLine(out, "<HTML><HEAD><TITLE>");
  AddLine(out, title);
  AddLine(out, "</TITLE></HEAD><BODY><H1>");
  AddLine(out, HtmlEscape(heading));
  AddLine(out, "</H1>");
  AddLine(out, HtmlEscape(text));
  AddLine(out, "</BODY></HTML>");
  return out;
}

std::string UnknownRequestPage(bool browser) {
  std::string out = PageHead(ErrorStatusLine(browser, "400 Bad Request"));
  AddLine(out, "<HTML><HEAD><TITLE>");
  AddLine(out, "Unknown Request");
  AddLine(out, "</TITLE></HEAD><BODY><H1>");
  // Fixed text; nothing from the request goes into this page.
  AddLine(out, "Error: No valid parameters specified, menu not enabled");
  AddLine(out, "</H1></BODY></HTML>");
  return out;
}

std::string QueueFailurePage(bool browser) {
  return TitledErrorPage(ErrorStatusLine(browser, "500 Internal Error"), "Internal Error",
                         "The message could not be queued.");
}

std::string PartlyQueuedPage(bool browser, size_t unqueued, size_t total,
                             const std::vector<std::string>& queued) {
  std::string out = PageHead(ErrorStatusLine(browser, "500 Internal Error"));
  AddLine(out, "<HTML><HEAD><TITLE>");
  AddLine(out, "Internal Error");
  AddLine(out, "</TITLE></HEAD><BODY><H1>");
  AddLine(out, "Error:  Internal Error");
  AddLine(out, "</H1>");
  // E.g. unqueued 2 and total 5 give "2 of 5 recipients could not be queued."
  AddLine(out, std::to_string(unqueued) + " of " + std::to_string(total) +
                   " recipients could not be queued.<p>Queued:<br>");
  // Each queued line is escaped and ends with "<br>".
  for (const std::string& line : queued) AddLine(out, HtmlEscape(line) + "<br>");
  AddLine(out, "</BODY></HTML>");
  return out;
}

// No content type and no body, only the status line and the empty line.
std::string NotFoundReply() { return "HTTP/1.0 404 Not Found\r\n\r\n"; }

std::string MethodNotAllowedReply() {
  return "HTTP/1.0 405 Method Not Allowed\r\nAllow: GET, POST\r\nContent-length: 0\r\n"
         "Connection: close\r\n\r\n";
}

std::string SubmitOkPage(const std::vector<std::string>* template_lines,
                         std::string_view continue_url,
                         const std::vector<std::string>& submit_info) {
  // Used when there is no template; it holds the same two placeholders a template may hold.
  static const std::vector<std::string> kBuiltIn = {
      "<HTML>",
      "<HEAD><TITLE>Message Submitted</TITLE></HEAD>",
      "<BODY>",
      "<p>Message Submitted<p>",
      "<a href=\"@@ContinueURL@@\">Continue</a>",
      "@@SubmitInfo@@",
      "<p>",
      "</BODY></HTML>"};
  const std::vector<std::string>& lines = template_lines != nullptr ? *template_lines : kBuiltIn;
  std::string out = PageHead("HTTP/1.0 200 OK");
  for (const std::string& line : lines) {
    // The continue URL is checked first, so a line holding both placeholders gets only the URL
    // substituted.
    if (common::FindToken(line, "@@ContinueURL@@") != common::kNone) {
      std::string text = line;
      // URL-escaped, not HTML-escaped: the test expects blanks, quotes and angle brackets to
      // become %20, %22, %3E and %3C.
      common::ReplacePlaceholderUrl(text, "@@ContinueURL@@", continue_url);
      AddLine(out, text);
    } else if (common::FindToken(line, "@@SubmitInfo@@") != common::kNone) {
      // One copy of the line for each entry; with no entries the line is dropped.
      for (const std::string& info : submit_info) {
        std::string text = line;
        ReplacePlaceholderHtml(text, "@@SubmitInfo@@", info);
        AddLine(out, text);
      }
    } else {
      AddLine(out, line);
    }
  }
  return out;
}

bool ReadSubmitOkTemplate(const std::string& program_dir, std::vector<std::string>& lines) {
  // Cleared first, so a failed read leaves no lines.
  lines.clear();
  std::string data;
  // The path is made by appending, so program_dir must end with its separator (the test passes
  // "program/").
  if (!plat::ReadWholeFile(program_dir + "html/SUBMITOK.HTM", data)) return false;
  size_t pos = 0;
  while (pos < data.size()) {
    // A line ends at the first CR or LF; the last line may have no line end.
    size_t end = data.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = data.size();
    // at == pos lets an empty line push one empty piece; a 5000-byte line gives pieces of 2048,
    // 2048 and 904, and one of exactly 2048 bytes gives one piece.
    for (size_t at = pos; at < end || at == pos; at += kMaxTemplateLine) {
      lines.push_back(data.substr(at, std::min(kMaxTemplateLine, end - at)));
      if (end - at <= kMaxTemplateLine) break;
    }
    pos = end;
    // CR LF is taken as one line end, while a lone CR or a lone LF each end a line, so "\r\n\n"
    // leaves an empty line between; a final line end adds no empty line.
    if (pos < data.size() && data[pos] == '\r') ++pos;
    if (pos < data.size() && data[pos] == '\n') ++pos;
  }
  return true;
}

}  // namespace gw
