// Request line and header values, and the menu file paths and blocks
// taken from requests.
#include "gateway/submit/web/web_request.h"

#include <gtest/gtest.h>

#include "common/digest/base64.h"
#include "common/strings/request_text.h"
#include "gateway/core/services_test_env.h"
#include "gateway/submit/web/web_menu.h"

namespace gw {
namespace {

TEST(WebRequestTest, RequestLineAndHeaders) {
  // The method is written in lower case and the User-Agent header name mixes cases; its value has
  // two leading spaces, which must not appear in the result.
  const std::string request =
      "post /?PhoneNumber=1&Text=a HTTP/1.0\r\n"
      "user-AGENT:  Mozilla/5.0 (X11)\r\n"
      "Host: gw.example.com:8800\r\n"
      "X-Note: Host: other\r\n\r\nbody";
  EXPECT_EQ(GetRequestPath(request), "/?PhoneNumber=1&Text=a");
  EXPECT_TRUE(IsPostRequest(request));
  // A path that merely contains POST does not make the request a POST.
  EXPECT_FALSE(IsPostRequest("GET /POST HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(GetUserAgent(request), "Mozilla/5.0 (X11)");
  EXPECT_EQ(GetHostHeader(request), "gw.example.com:8800");
  // A Host line after the blank line belongs to the body, so no Host header is found.
  EXPECT_EQ(GetHostHeader("GET / HTTP/1.0\r\n\r\nHost: body\r\n"), "");
  // A 2000-character path comes back cut to exactly kMaxRequestPath characters.
  EXPECT_EQ(GetRequestPath("GET /" + std::string(2000, 'a') + " HTTP/1.0\r\n\r\n").size(),
            kMaxRequestPath);
}

// RequestParameters parses a request once, and every lookup on it must give the same found flag
// and the same output as common::GetRequestParameter searching the raw text anew.
TEST(WebRequestTest, RepeatedParameterLookUpsAnswerAsTheSearchDoes) {
  std::string many = "GET /?a=1 HTTP/1.0\r\n\r\n";
  // 600 parameters go after the blank line, so the body holds far more names than the query, with
  // p599 the last of them.
  for (int n = 0; n < 600; ++n) many += "&p" + std::to_string(n) + "=" + std::to_string(n);
  // The cases cover backslash separators, parameters in the body, a header block with no end, tab
  // and control bytes, names inside longer names, broken percent escapes, bare LF line ends,
  // non-ASCII bytes, and empty or headerless strings.
  const std::string requests[] = {
      "GET /?PhoneNumber=1&text=Hi+there&Empty=&x HTTP/1.0\r\nHost: h\r\nData: 5\r\n\r\n",
      "GET /send/Data=AB\\UDH=06?SMPPOption_x=1 HTTP/1.0\r\n\r\nsmppoption_y=2&Text=b",
      "POST / HTTP/1.0\r\nContent-length: 20\r\n\r\nPhone=2&&Text=%41?dcs=08",
      "POST / HTTP/1.0\r\nText=not-a-body\r\n",  // the header block never ends
      "GET /?Text=a\tText=b&Phone\x01=3 HTTP/1.0\r\n\r\n",
      "GET /?aText=1&TextX=2 HTTP/1.0\r\n\r\n",
      "GET /?Text=%41%4a%00b&Data=%4&UDH=x+y++&Empty=%20 HTTP/1.0\r\n\r\n",
      "GET /?Text=\xC3\xA9\xC3\xA9\xC3\xA9 HTTP/1.0\nX: 1\n\rText=body&@@x@@=1&=e",
      "POST /x\\Phone=7 HTTP/1.0\r\n\r\nText=a b&Text=c&&UDH=&Phone=8?x=9",
      "GET /?Text=", "", "Text=1",
      many,
  };
  // Names include case variants, header names, the empty name, one ending in '=' and some absent
  // from every request.
  const char* names[] = {"PhoneNumber", "Phone", "Text", "TEXT", "Data", "UDH", "Empty", "x",
                         "dcs", "Host", "a", "p599", "SMPPOption_x", "Missing", "", "@@x@@",
                         "Text=", "OTA"};
  for (const std::string& request : requests) {
    RequestParameters parameters(request);
    for (const char* name : names) {
      // A limit of 5 checks that both cut long values alike, and kUnbounded checks whole values.
      for (size_t max : {size_t{5}, common::kUnbounded}) {
        std::string expected;
        // got starts non-empty, so Get must leave its output exactly as the search leaves
        // expected, including when nothing is found.
        std::string got = "old";
        const bool found = common::GetRequestParameter(request, name, expected, max);
        EXPECT_EQ(parameters.Get(name, got, max), found) << request << " " << name;
        EXPECT_EQ(got, expected) << request << " " << name;
        EXPECT_EQ(parameters.HasValue(name), found && !expected.empty()) << request << " " << name;
      }
    }
    for (const char* prefix : {"SMPPOption_", "Text", "p59", ""}) {
      // GetName must agree with common::GetRequestParameterName for the first four indexes of each
      // prefix, with the output cut to 6.
      for (unsigned k : {0u, 1u, 2u, 3u}) {
        std::string expected;
        std::string got = "old";
        const bool found = common::GetRequestParameterName(request, prefix, k, expected, 6);
        EXPECT_EQ(parameters.GetName(prefix, k, got, 6), found) << request << " " << k;
        EXPECT_EQ(got, expected) << request << " " << prefix << " " << k;
      }
    }
  }
}

// A query is dropped, and ".." steps are removed whether written plainly, percent-encoded or with
// backslashes. "/a/.." and an encoded NUL give an empty path, and an empty request path maps to
// "/".
TEST(WebMenuTest, MenuPathsStayBelowTheHtmlDirectory) {
  struct Case {
    const char* request_path;
    const char* file;
  } cases[] = {
      {"/", "/"},
      {"/menu.htm?x=1", "/menu.htm"},
      {"/../../x.htm", "/x.htm"},
      {"/%2e%2e/%2E%2E/x.htm", "/x.htm"},
      {"/..\\..\\x.htm", "/x.htm"},
      {"/....//x.htm", "/x.htm"},
      {"/a/..", ""},
      {"/%00.gif", ""},
      {"", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(MenuFilePath(c.request_path), c.file) << c.request_path;
}

// In the expected texts, 0 and 0xB0 keep every block, while the other rights drop some of MMS,
// WAPMM and Advanced. H has no end marker and is kept in every case.
TEST(WebMenuTest, BlocksFollowTheMenuRights) {
  const std::string page =
      "<!@@StartBlockTextSMS@@>T<!@@EndBlockTextSMS@@>"
      "<!@@StartBlockMMS@@>M<!@@EndBlockMMS@@>"
      "<!@@StartBlockWAPMM@@>W<!@@EndBlockWAPMM@@>"
      "<!@@StartBlockAdvanced@@>A<!@@EndBlockAdvanced@@>"
      "<!@@StartBlockHeavy@@>H"
      "<!@@StartBlockAvailableCredits@@>C=@@AvailableCredits@@<!@@EndBlockAvailableCredits@@>";
  struct Case {
    uint8_t rights;
    const char* expected;
  } cases[] = {
      {0, "TMWAH"}, {0xB0, "TMWAH"}, {0xB1, "TH"}, {0xB2, "TMH"}, {0xB3, "TWH"}, {0xB4, "TMWH"},
  };
  for (const Case& c : cases) {
    std::string text = page;
    // With no credit text, the AvailableCredits block goes away with its contents.
    ResolveMenuBlocks(text, c.rights, nullptr);
    EXPECT_EQ(text, c.expected) << int(c.rights);
  }
  std::string text = page;
  const std::string credit = "12.5";
  // A credit text keeps the block and replaces @@AvailableCredits@@ with that text.
  ResolveMenuBlocks(text, 0xB1, &credit);
  EXPECT_EQ(text, "THC=12.5");
}

class WebMenuFileTest : public test::ServicesTest {};

// The account's USERS/<name>/html file wins over the program's html file. A "/" or empty path
// serves the program's default.htm, even for an account.
TEST_F(WebMenuFileTest, AccountPagesComeFirstThenTheProgramsThenDefault) {
  const std::string program = Path("program/");
  WriteFile(program + "html/default.htm", "program default");
  WriteFile(program + "html/menu.htm", "program menu");
  WriteFile(Path("USERS/anna/html/menu.htm"), "anna menu");
  std::string data;
  std::string served;
  ASSERT_TRUE(ReadMenuFile(program, "anna", "/menu.htm", data, &served));
  EXPECT_EQ(data, "anna menu");
  ASSERT_TRUE(ReadMenuFile(program, "", "/menu.htm", data, &served));
  EXPECT_EQ(data, "program menu");
  ASSERT_TRUE(ReadMenuFile(program, "anna", "/", data, &served));
  EXPECT_EQ(data, "program default");
  ASSERT_TRUE(ReadMenuFile(program, "", "", data, &served));
  EXPECT_EQ(data, "program default");
  // A program directory that has no html files gives false.
  EXPECT_FALSE(ReadMenuFile(Path("none/"), "", "/menu.htm", data, &served));
}

}  // namespace
}  // namespace gw
