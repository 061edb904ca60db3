// Replies of the web submission server: escaping of request text, the
// placeholder widths, the message-submitted template and the status rule.
#include "gateway/submit/web/web_pages.h"

#include <gtest/gtest.h>

#include "gateway/core/services_test_env.h"
#include "gateway/submit/web/web_auth.h"
#include "platform/host_addresses.h"
#include "platform/socket.h"

namespace gw {
namespace {

// Escaping of all four characters, padding after and before, a cut to width, matching in any case
// and a colon with no digits, which keeps ":x" in the text.
TEST(WebPagesTest, ReplacePlaceholderHtmlEscapesAndFitsWidths) {
  struct Case {
    const char* text;
    const char* value;
    const char* expected;
  } cases[] = {
      {"<td>@@Name@@</td>", "a<b>&\"c\"", "<td>a&lt;b&gt;&amp;&quot;c&quot;</td>"},
      {"[@@Name@@:5]", "ab", "[ab   ]"},
      {"[@@Name@@:-5]", "ab", "[   ab]"},
      {"[@@Name@@:3]", "abcdef", "[abc]"},
      {"[@@name@@][@@NAME@@]", "x", "[x][x]"},
      {"[@@Name@@:x]", "v", "[v:x]"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ReplacePlaceholderHtml(text, "@@Name@@", c.value);
    EXPECT_EQ(text, c.expected) << c.text;
  }
  // max_length cuts the text after the substitution.
  std::string cut = "@@Name@@";
  ReplacePlaceholderHtml(cut, "@@Name@@", "abcdef", 4);
  EXPECT_EQ(cut, "abcd");
}

// One template with an info line and a continue line, filled with two entries and with none, then
// the built-in page.
TEST(WebPagesTest, SubmitOkTemplateRepeatsOrDropsTheInfoLine) {
  const std::vector<std::string> lines = {"<ul>", "<li>@@SubmitInfo@@</li>", "</ul>",
                                          "<a href=\"@@ContinueURL@@\">back</a>"};
  // The continue URL holds a blank, a quote and angle brackets to show the URL escaping in the
  // href; the second entry "<b>" shows the HTML escaping.
  const std::string two = SubmitOkPage(&lines, "http://example.com/a b\"><script>",
                                       {"MessageID=A.req, Recipient=1", "<b>"});
  // The whole header block is compared: status, content type, no-cache lines and the empty line.
  EXPECT_EQ(two.substr(0, two.find("\r\n\r\n") + 4),
            "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n"
            "Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n\r\n");
  EXPECT_NE(two.find("<ul>\r\n<li>MessageID=A.req, Recipient=1</li>\r\n<li>&lt;b&gt;</li>\r\n</ul>"),
            std::string::npos);
  EXPECT_NE(two.find("href=\"http://example.com/a%20b%22%3E%3Cscript%3E\""), std::string::npos);

  // With no entries the "<li>" line vanishes, and "<ul>" is followed directly by "</ul>".
  const std::string none = SubmitOkPage(&lines, "x", {});
  EXPECT_NE(none.find("<ul>\r\n</ul>\r\n"), std::string::npos);

  // A null template selects the built-in page; the test expects this continue URL unchanged.
  const std::string built_in = SubmitOkPage(nullptr, "javascript:history.back()", {"M"});
  EXPECT_NE(built_in.find("<p>Message Submitted<p>\r\n"
                          "<a href=\"javascript:history.back()\">Continue</a>\r\nM\r\n<p>\r\n"),
            std::string::npos);
}

TEST(WebPagesTest, ErrorPagesEscapeTheirMessageAndFollowTheStatusRule) {
  const std::string page = InvalidParameterPage(false, "Unknown smscRoute=<script>");
  EXPECT_EQ(page.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u);
  EXPECT_NE(page.find("Error:  Invalid Parameter\r\n</H1>\r\nUnknown smscRoute=&lt;script&gt;\r\n"),
            std::string::npos);
  // The same page with browser set starts with 200.
  EXPECT_EQ(InvalidParameterPage(true, "m").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_EQ(QuotaExceededPage(false, "q").rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u);
  EXPECT_NE(QuotaExceededPage(true, "q").find("Error:  Message Quota Exceeded"),
            std::string::npos);
  // Only the status prefix is checked.
  EXPECT_EQ(QueueFailurePage(false).rfind("HTTP/1.0 500 ", 0), 0u);
}

TEST(WebPagesTest, RedirectsAndAuthorisation) {
  // The Host port 8800 is dropped and port 443 is left out.
  EXPECT_EQ(HttpsRedirect("gw.example.com:8800", 443, "/ADMIN"),
            "HTTP/1.0 302 Redirect\r\nContent-length: 0\r\nLocation: https://gw.example.com/ADMIN"
            "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(HttpsRedirect("gw", 8443, "/").find("Location: https://gw:8443/\r\n"),
            std::string::npos);
  EXPECT_NE(AuthorizationRequiredPage("").find("WWW-Authenticate: Basic realm=\"Zint SMS/MMS "
                                               "Gateway\"\r\n"),
            std::string::npos);
  EXPECT_NE(AuthorizationRequiredPage("sms.example.com").find("realm=\"sms.example.com\""),
            std::string::npos);
}

// The fixture gives the Path and WriteFile helpers used below.
class SubmitOkTemplateTest : public test::ServicesTest {};

TEST_F(SubmitOkTemplateTest, TemplateLinesAreReadWithAnyLineEnd) {
  std::vector<std::string> lines;
  // Before the file is written the read fails.
  EXPECT_FALSE(ReadSubmitOkTemplate(Path("program/"), lines));
  // The file mixes a CR LF, a lone LF and a last line with no line end.
  WriteFile(Path("program/html/SUBMITOK.HTM"), "<p>\r\n\n@@SubmitInfo@@\r\nend");
  ASSERT_TRUE(ReadSubmitOkTemplate(Path("program/"), lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"<p>", "", "@@SubmitInfo@@", "end"}));
}

// Addresses only: the name "localhost" is not taken as local.
TEST(WebAuthTest, LocalHostAddresses) {
  EXPECT_TRUE(IsLocalHostAddress("127.0.0.1"));
  // Each IPv4 address the platform reports for this host must count as local.
  for (uint32_t own : plat::LocalIPv4Addresses(100)) {
    EXPECT_TRUE(IsLocalHostAddress(plat::AddressText(own))) << plat::AddressText(own);
  }
  EXPECT_FALSE(IsLocalHostAddress("203.0.113.9"));
  EXPECT_FALSE(IsLocalHostAddress("localhost"));
}

}  // namespace
}  // namespace gw
