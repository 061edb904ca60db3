// Tests of the request-text routines and placeholder substitution.
#include "common/strings/request_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/digest/base64.h"
#include "common/strings/placeholders.h"
#include "common/strings/strings.h"

namespace common {
namespace {

TEST(RequestText, HeaderBlockEnd) {
  struct Case {
    std::string request;
    size_t length;  // GetHeaderBlockLength
    size_t body;    // FindMessageBody
  };
  // Lengths are byte counts: the 16-byte request line, the 9-byte Host line and the closing CR LF
  // give 27; LF alone gives 15 + 8 + 1 = 24; a block with no empty line runs to the text's end.
  const Case cases[] = {
      {"GET / HTTP/1.0\r\nHost: a\r\n\r\nbody", 27, 27},
      {"GET / HTTP/1.0\nHost: a\n\nbody", 24, 24},
      {"GET / HTTP/1.0\r\nHost: a\r\n \r \r\nbody", 30, 30},  // blanks on the empty line
      {"GET / HTTP/1.0\n\rbody", 16, 16},                    // LF CR x ends it at the CR
      {"GET / HTTP/1.0\r\nHost: a\r\n", 25, kNone},          // incomplete
      {"", 0, kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetHeaderBlockLength(c.request), c.length) << c.request;
    EXPECT_EQ(FindMessageBody(c.request), c.body) << c.request;
  }
}

TEST(RequestText, HeaderValueOnlyInHeaderBlock) {
  // Only a name at a line start in the header block counts: the X-Note line holds "Host:" after a
  // tab, and the body holds both names.
  const std::string request =
      "POST /x HTTP/1.0\r\nX-Note: a\tHost: evil\r\ncontent-length: 12\r\n\r\n"
      "Host: body\r\nContent-Length: 99\r\n";
  size_t at = GetHeaderValue(request, "Content-Length:");
  ASSERT_NE(at, kNone);
  EXPECT_EQ(request.substr(at, 3), " 12");
  // Neither a name in the middle of a line nor one in the body counts.
  EXPECT_EQ(GetHeaderValue(request, "Host:"), kNone);
  EXPECT_EQ(GetContentLength(request), 12u);

  struct Case {
    const char* request;
    uint64_t length;
  };
  // 5000000000 needs more than 32 bits; "abc" has no digits, giving 0; 23 nines fail the overflow
  // check and give UINT64_MAX; a name at position 0 needs no CR or LF before it.
  const Case lengths[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length:\t 5000000000\r\n\r\n", 5000000000ull},
      {"HTTP/1.1 200 OK\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", UINT64_MAX},
      {"HTTP/1.1 200 OK\r\n\r\nContent-Length: 7\r\n", 0},  // body only
      {"Content-Length: 7\r\n\r\n", 7},                     // at the very start
  };
  for (const Case& c : lengths) EXPECT_EQ(GetContentLength(c.request), c.length) << c.request;
}

TEST(RequestText, GetRequestParameter) {
  struct Case {
    const char* request;
    const char* name;
    bool found;
    const char* value;
  };
  // In the request line "/" is a boundary and a space, "?" or "&" ends a value, so "/Text=path"
  // and "1?B=2" work; "%4G" and "%zz" lack two hex digits and stay; the header line is neither the
  // request line, which ends at its CR, nor the body; the bare URL has no LF, so all of it is the
  // request line.
  const Case cases[] = {
      {"GET /send?Text=a+b%21 HTTP/1.0\r\n\r\n", "Text", true, "a b!"},
      {"GET /send?Xtext=1&Text=2 HTTP/1.0\r\n\r\n", "Text", true, "2"},
      {"GET /send?Xtext=1 HTTP/1.0\r\n\r\n", "Text", false, ""},
      {"GET /send?Text=&To=1 HTTP/1.0\r\n\r\n", "Text", true, ""},
      {"GET /send?text=x HTTP/1.0\r\n\r\n", "TEXT", true, "x"},
      {"GET /Text=path HTTP/1.0\r\n\r\n", "Text", true, "path"},
      {"GET /s?A=%4G%41%zz HTTP/1.0\r\n\r\n", "A", true, "%4GA%zz"},  // bad escapes stay
      {"GET /s?A=x%00y HTTP/1.0\r\n\r\n", "A", true, "x"},            // a NUL ends the value
      {"GET /s?A=x%20%20 HTTP/1.0\r\n\r\n", "A", true, "x"},          // trailing blanks go
      {"GET /s?A=1?B=2 HTTP/1.0\r\n\r\n", "B", true, "2"},
      // Not in the request line: the body, at its start or after "?" or "&".
      {"POST /send HTTP/1.0\r\nX: 1\r\n\r\nUser=u&Text=hello+world\r\n", "Text", true,
       "hello world"},
      {"POST /send HTTP/1.0\r\n\r\nText=first&Text=second", "Text", true, "first"},
      {"POST /send HTTP/1.0\r\n\r\nUserName=u", "Name", false, ""},
      // A header line is neither request line nor body.
      {"POST /send HTTP/1.0\r\nText=header\r\n\r\n", "Text", false, ""},
      // No header block: the text is one request line (a bare URL).
      {"http://h/p?PhoneNumber=%2B4917&Text=x", "PhoneNumber", true, "+4917"},
  };
  // Names match regardless of case but only after a boundary, so "Xtext=1" is passed over; "stale"
  // shows the value cleared whether found or not.
  for (const Case& c : cases) {
    std::string value = "stale";
    EXPECT_EQ(GetRequestParameter(c.request, c.name, value), c.found) << c.request;
    EXPECT_EQ(value, c.value) << c.request;
  }

  std::string value;
  // No CR ends the request line here; the value is two 2-byte characters, and a 3-byte cap would
  // split the second, so only the first is kept.
  EXPECT_TRUE(GetRequestParameter("GET /?T=\xC3\xA9\xC3\xA9 HTTP/1.0", "T", value, 3));
  EXPECT_EQ(value, "\xC3\xA9");  // cut to 3 bytes on a character boundary
}

TEST(RequestText, NthParameterAndNames) {
  const std::string request =
      "POST /send?PhoneNumber1=111&PhoneNumber=999 HTTP/1.0\r\n\r\n"
      "PhoneNumber=222&XPhoneNumber=333&PhoneNumber2=444";
  std::string value;
  struct NthCase {
    unsigned k;
    bool found;
    const char* value;
  };
  // "PhoneNumber1=" lacks the key, so the request line gives only 999, for k 0 and 1; k=2 carries
  // one owed match into the body's "PhoneNumber=222"; nothing remains for k=3, as "XPhoneNumber="
  // has no boundary and "PhoneNumber2=" lacks the key.
  const NthCase nth[] = {{0, true, "999"}, {1, true, "999"}, {2, true, "222"}, {3, false, ""}};
  for (const NthCase& c : nth) {
    EXPECT_EQ(GetRequestParameterN(request, "PhoneNumber", c.k, value), c.found) << c.k;
    EXPECT_EQ(value, c.value) << c.k;
  }

  struct NameCase {
    unsigned k;
    bool found;
    const char* name;
  };
  // Names come back as written, not in the prefix's case, in order: request line after "?" then
  // "&", then the body's start and after "&"; "XPhoneNumber" is skipped.
  const NameCase names[] = {{1, true, "PhoneNumber1"}, {2, true, "PhoneNumber"},
                            {3, true, "PhoneNumber"},  {4, true, "PhoneNumber2"},
                            {5, false, ""}};
  for (const NameCase& c : names) {
    std::string name;
    EXPECT_EQ(GetRequestParameterName(request, "phonenumber", c.k, name), c.found) << c.k;
    EXPECT_EQ(name, c.name) << c.k;
  }
}

TEST(RequestText, ParsePostValue) {
  const std::string request =
      "POST /x?Name=url HTTP/1.0\r\nName: header\r\n\r\n"
      "UserName=bob&Name=a%26b+c&Name=second&Empty=&Spaced=one two";
  struct Case {
    const char* name;
    unsigned k;
    bool found;
    const char* value;
  };
  // Only the body is searched, with "&" as the sole boundary, so "UserName=" does not count for
  // "Name"; "%26" becomes "&" after stop bytes are checked and so does not end the value; "Empty="
  // is found but empty, giving false.
  const Case cases[] = {
      {"Name", 1, true, "a&b c"},  // not "UserName=", not the URL, not the header
      {"Name", 0, true, "a&b c"},
      {"Name", 2, true, "second"},
      {"Name", 3, false, ""},
      {"username", 1, true, "bob"},
      {"Empty", 1, false, ""},
      {"Spaced", 1, true, "one"},  // a space ends a form value
      {"Missing", 1, false, ""},
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(ParsePostValueMulti(request, c.name, c.k, value), c.found) << c.name << c.k;
    EXPECT_EQ(value, c.value) << c.name << c.k;
  }
  std::string value;
  // The 3-byte cap cuts "a&b c" to "a&b".
  EXPECT_TRUE(ParsePostValue(request, "Name", value, 3));
  EXPECT_EQ(value, "a&b");
  // Without an ended header block there is no body.
  EXPECT_FALSE(ParsePostValue("POST / HTTP/1.0\r\nName=x", "Name", value));
}

TEST(RequestText, HeaderLines) {
  std::string block = "Content-Type: text/plain";
  // The block ends with neither CR nor LF, so "\r\n" goes first.
  AppendHeaderLine(block, "X-A: 1");
  EXPECT_EQ(block, "Content-Type: text/plain\r\nX-A: 1");
  block += "\r\n";
  // The block now ends with LF, so no break is added.
  AppendHeaderLine(block, "X-B: 2");
  EXPECT_EQ(block, "Content-Type: text/plain\r\nX-A: 1\r\nX-B: 2");

  std::string empty;
  AppendHeaderLine(empty, "X-C: 3");
  EXPECT_EQ(empty, "X-C: 3");

  // The block never grows past capacity - 1 bytes.
  std::string bounded = "X-A: 1";
  // Capacity 13 allows 12 bytes: 6 of "X-A: 1", 2 of CR LF, then 4 of the line.
  AppendHeaderLine(bounded, "X-Long: 123456", 13);
  EXPECT_EQ(bounded, "X-A: 1\r\nX-Lo");
  // At 12 bytes already, neither the break nor the line fits.
  AppendHeaderLine(bounded, "more", 13);
  EXPECT_EQ(bounded, "X-A: 1\r\nX-Lo");

  std::string headers = "Content-Type: text/plain\r\nx-mms-version: 1.2\r\n";
  // "X-MMS-Version:" matches the lowercase line regardless of case, so nothing is added.
  AddHeaderIfAbsent(headers, "X-MMS-Version: 1.0");
  EXPECT_EQ(headers, "Content-Type: text/plain\r\nx-mms-version: 1.2\r\n");
  // The name kept with its colon, "Content:", differs from "Content-Type:", so the line is added;
  // the LF ending the block means no break goes before it.
  AddHeaderIfAbsent(headers, "Content: x");  // "Content:" is not "Content-Type:"
  EXPECT_EQ(headers, "Content-Type: text/plain\r\nx-mms-version: 1.2\r\nContent: x");
}

// ---- Placeholders ----------------------------------------------------------

TEST(Placeholders, ReplacePlaceholder) {
  struct Case {
    std::string text;
    const char* placeholder;
    std::string value;
    size_t capacity;
    std::string expected;
  };
  // Placeholders match regardless of case; capacity 6 or 5 leaves 5 or 4 bytes, room for "ab" and
  // one 2-byte character; 4 leaves 3 bytes, too few for it; 5 with two placeholders keeps the
  // first 4 bytes of "long value".
  const Case cases[] = {
      {"@@X@@-@@x@@-@@X@@", "@@X@@", "v", kUnbounded, "v-v-v"},
      {"Hello @@Name@@!", "@@NAME@@", "Ann", kUnbounded, "Hello Ann!"},
      // A value holding the placeholder is inserted once, never expanded again.
      {"a@@P@@b@@P@@c", "@@P@@", "<@@P@@>", kUnbounded, "a<@@P@@>b<@@P@@>c"},
      {"no placeholder", "@@P@@", "v", kUnbounded, "no placeholder"},
      {"@@P@@", "@@P@@", "", kUnbounded, ""},
      // Cut to capacity - 1 bytes, never inside a UTF-8 character.
      {"ab@@P@@", "@@P@@", "\xC3\xA9\xC3\xA9", 6, "ab\xC3\xA9"},
      {"ab@@P@@", "@@P@@", "\xC3\xA9\xC3\xA9", 5, "ab\xC3\xA9"},
      {"ab@@P@@", "@@P@@", "\xC3\xA9\xC3\xA9", 4, "ab"},
      {"@@P@@@@P@@", "@@P@@", "long value", 5, "long"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ReplacePlaceholder(text, c.placeholder, c.value, c.capacity);
    EXPECT_EQ(text, c.expected) << c.text << " <- " << c.value;
  }
}

TEST(Placeholders, UrlEscaping) {
  // Every byte that is escaped, and every printable byte that is not.
  std::string value;
  for (int b = 1; b < 256; ++b) value.push_back(static_cast<char>(b));
  std::string escaped = UrlEscapeValue(value);
  std::string expected;
  const std::string_view escaped_set = "!\"#%&*+,;<>?\\";
  for (int b = 1; b < 256; ++b) {
    // Each byte up to 32, from 128 on, or in the set is expected as "%" and two uppercase hex
    // digits; the rest stay as they are.
    if (b <= 32 || b >= 128 || escaped_set.find(static_cast<char>(b)) != std::string_view::npos) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", b);
      expected += hex;
    } else {
      expected.push_back(static_cast<char>(b));
    }
  }
  EXPECT_EQ(escaped, expected);

  std::string url = "http://h/cb?to=@@To@@&text=@@Text@@";
  ReplacePlaceholderUrl(url, "@@to@@", "+49 171");
  ReplacePlaceholderUrl(url, "@@TEXT@@", "a&b=c/d?\xC3\xA9");
  // "@@to@@" matches "@@To@@"; "+", space, "&", "?" and the UTF-8 bytes are escaped while "=" and
  // "/" stay.
  EXPECT_EQ(url, "http://h/cb?to=%2B49%20171&text=a%26b=c/d%3F%C3%A9");

  // The escaped value is what the capacity applies to.
  std::string cut = "x=@@V@@";
  // Two spaces escape to "%20%20", 6 bytes; capacity 6 allows 5 in all, so after "x=" one "%20" is
  // kept.
  ReplacePlaceholderUrl(cut, "@@V@@", "  ", 6);
  EXPECT_EQ(cut, "x=%20");
}

}  // namespace
TEST(RequestText, BasicAuthorization) {
  struct Case {
    std::string header;
    const char* user;
    const char* password;
  } cases[] = {
      {"Authorization: Basic " + Base64EncodeString("anna:se:cret"), "anna", "se:cret"},
      {"authorization:basic " + Base64EncodeString("anna"), "anna", ""},
      {"Authorization: Digest " + Base64EncodeString("anna:x"), "", ""},
      {"Authorization: Basic " + Base64EncodeString("an\r\nna:pw\x01x"), "an", "pw"},
      {"Authorization: Basic !!!", "", ""},
  };
  // The password keeps every ":" after the first; the lowercase header without a space still
  // matches; decoded CR and 0x01 end user and password at "an" and "pw"; "Digest" and undecodable
  // text leave both empty.
  for (const Case& c : cases) {
    // Starting as "old" shows both are cleared.
    std::string user = "old";
    std::string password = "old";
    GetBasicAuthorization("GET / HTTP/1.0\r\n" + c.header + "\r\n\r\n", user, password);
    EXPECT_EQ(user, c.user) << c.header;
    EXPECT_EQ(password, c.password) << c.header;
  }
  // The limits: encoded characters read, and each credential.
  const std::string header = "GET / HTTP/1.0\r\nAuthorization: Basic " +
                             Base64EncodeString(std::string(400, 'u') + ":" + std::string(300, 'p')) +
                             "\r\n\r\n";
  std::string user;
  std::string password;
  GetBasicAuthorization(header, user, password);
  // Four characters decode to three bytes: 62 groups give 186 and the 2 left over give one more;
  // all are "u", so no ":" is reached.
  EXPECT_EQ(user, std::string(187, 'u'));  // 250 encoded characters hold 187 bytes
  EXPECT_EQ(password, "");
  // Unbounded encoded text and a 350-byte cap per credential cut the 400 "u" to 350 and keep all
  // 300 "p".
  GetBasicAuthorization(header, user, password, kUnbounded, 350);
  EXPECT_EQ(user, std::string(350, 'u'));
  EXPECT_EQ(password, std::string(300, 'p'));
}

}  // namespace common
