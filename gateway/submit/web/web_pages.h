// The replies the web submission server shares between its branches: the
// forbidden, redirect, authorisation, error, not-found and
// message-submitted pages, and the HTML-escaped placeholder substitution of
// page templates. Every builder returns the whole reply (status line,
// headers, empty line and body) as one text for one send.
//
// Reads <program directory>/html/SUBMITOK.HTM, the operator's template of the
// message-submitted page (installed with the program, never written here).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings/request_text.h"
#include "gateway/submit/web/submission_accounting.h"

namespace gw {

// The no-cache line every dynamic page carries.
inline constexpr char kNoCacheLines[] =
    "Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache";

// Text written into a page as data: '"', '<', '>' and '&' become &quot;,
// &lt;, &gt; and &amp;.
std::string HtmlEscape(std::string_view text);

// Replaces each occurrence of placeholder (any case) in text by value,
// HTML-escaped. A placeholder followed directly by ":N" or ":-N" (N
// decimal) takes at most N characters of the value and pads it with blanks
// to N characters, after the value (or, with "-", before it); the suffix is
// consumed. The result is cut to max_length bytes on a character boundary
// (kUnbounded: no cut).
void ReplacePlaceholderHtml(std::string& text, std::string_view placeholder,
                            std::string_view value,
                            size_t max_length = common::kUnbounded);

// "HTTP/1.0 200 OK" for a browser, else "HTTP/1.0 " + status.
std::string ErrorStatusLine(bool browser, std::string_view status);

// The 403 page of a refused connection with one body line (CR LF included).
std::string ForbiddenPage(std::string_view body_line);
// "SSL must be used to access this server" and the refused-address lines.
std::string SslRequiredPage();
std::string AddressNotAllowedPage(std::string_view peer);

// The 302 redirect to https://host[:ssl_port]<path>; the port is left out
// when it is 443. host is cut at its first ':'.
std::string HttpsRedirect(std::string_view host, unsigned ssl_port, std::string_view path);

// The 401 page with the realm (HostName, or "Zint SMS/MMS Gateway").
std::string AuthorizationRequiredPage(std::string_view host_name);
// "503 Service Unavailable" with Retry-After and the message, to a browser
// too: nothing was refused, and the same request may pass later.
std::string ServiceUnavailablePage(std::string_view message);
// The account store could not tell whether a login's account is there.
std::string StoreFailurePage();

// The "Invalid Parameter" page with its message (HTML-escaped); status 400
// unless browser.
std::string InvalidParameterPage(bool browser, std::string_view message);
// The "Message Quota Exceeded" page with the refusing check's text
// (HTML-escaped); status 403 unless browser.
std::string QuotaExceededPage(bool browser, std::string_view reason);
// The answer to a submission the account checks did not allow: the quota
// page for a refusal, the 503 page when the accounting application gave no
// answer.
std::string AccountRefusalPage(bool browser, const AccountDecision& decision);
// An error page of its own title, heading and text (heading and text
// HTML-escaped); status as given ("400 Bad Request"), 200 for a browser.
std::string HeadedErrorPage(bool browser, std::string_view status, std::string_view title,
                            std::string_view heading, std::string_view text);
// The "Unknown Request" page; status 400 unless browser.
std::string UnknownRequestPage(bool browser);
// A submission that queued nothing; status 500 unless browser.
// The queue-failure page when only some recipients were queued: status 500
// (200 to a browser), "unqueued of total recipients could not be queued."
// and the submit-info lines of the files that were written.
std::string PartlyQueuedPage(bool browser, size_t unqueued, size_t total,
                             const std::vector<std::string>& queued);
std::string QueueFailurePage(bool browser);
// "HTTP/1.0 404 Not Found" and the empty line.
std::string NotFoundReply();
// "405 Method Not Allowed" with "Allow: GET, POST", for any other method.
std::string MethodNotAllowedReply();

// The message-submitted page. With template_lines (the lines of
// SUBMITOK.HTM) each line is sent with CR LF; a line holding
// "@@ContinueURL@@" gets the URL-escaped continue URL, a line holding
// "@@SubmitInfo@@" is repeated once per submit-info entry (HTML-escaped) and
// dropped when there are none. Without a template the built-in page is used.
std::string SubmitOkPage(const std::vector<std::string>* template_lines,
                         std::string_view continue_url,
                         const std::vector<std::string>& submit_info);
// The lines of <program directory>/html/SUBMITOK.HTM (at most 2048 bytes
// each); false when it cannot be read.
bool ReadSubmitOkTemplate(const std::string& program_dir, std::vector<std::string>& lines);

}  // namespace gw
