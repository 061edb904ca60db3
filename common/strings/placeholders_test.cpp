// The HTML, XML and URL placeholder forms judged by html.unescape,
// xml.sax.saxutils.unescape and urllib.parse.unquote; width and search rules.
#include "common/strings/placeholders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/python_oracle_test.h"

namespace common {
namespace {

using test::RunPython;
using test::SplitLines;
using test::ToHex;

TEST(PlaceholdersTest, EscapedValuesComeBackWhole) {
  std::string ascii;
  // The values cover every ASCII byte except NUL, multi-byte UTF-8 text with apostrophes, and
  // bracket markup that must stay as text when markup is untrusted.
  for (int c = 1; c < 128; ++c) ascii.push_back(static_cast<char>(c));
  const std::vector<std::string> values = {ascii, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 'x'", "[[[b]]]"};
  std::vector<std::string> args;
  for (const std::string& v : values) {
    std::string html = "<p>@@V@@</p>", xml = "<a>@@V@@</a>", url = "http://h/?q=@@V@@";
    ReplacePlaceholderHtml(html, "@@V@@", v);
    ReplacePlaceholderXml(xml, "@@V@@", v);
    ReplacePlaceholderUrl(url, "@@V@@", v, kUnbounded, UrlEscapeForm::kRelay);
    // Nothing that could end the attribute, the element or the URL stays raw.
    EXPECT_EQ(html.substr(3, html.size() - 7).find_first_of("<>\"'"), std::string::npos);
    EXPECT_EQ(xml.substr(3, xml.size() - 7).find_first_of("<>\"'"), std::string::npos);
    // The relay URL form escapes blanks, CR, LF, tab, DEL, quotes and angle brackets, so none of
    // them may appear.
    EXPECT_EQ(url.find_first_of(" \r\n\t\x7F\"<>"), std::string::npos);
    args.push_back(ToHex(html.substr(3, html.size() - 7)));
    args.push_back(ToHex(xml.substr(3, xml.size() - 7)));
    args.push_back(ToHex(url.substr(12)));
  }
  // Python prints four lines per value: the HTML unescaped, the XML run through html.unescape, the
  // XML run through saxutils unescape (or "-" when it holds numeric references, which that
  // function leaves alone), and the URL unquoted with strict UTF-8 decoding.
  const auto lines = SplitLines(RunPython(
      "import sys, html, urllib.parse\n"
      "from xml.sax.saxutils import unescape\n"
      "a = [bytes.fromhex(x).decode() for x in sys.argv[1:]]\n"
      "for i in range(0, len(a), 3):\n"
      "    print(html.unescape(a[i]).encode().hex())\n"
      "    x = a[i+1]\n"
      "    print(html.unescape(x).encode().hex())\n"
      "    print(unescape(x, {'&quot;': '\"', '&apos;': \"'\"}).encode().hex() if '&#' not in x else '-')\n"
      "    print(urllib.parse.unquote(a[i+2], errors='strict').encode().hex())\n",
      args));
  ASSERT_EQ(lines.size(), values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(lines[i * 4], ToHex(values[i])) << i;
    EXPECT_EQ(lines[i * 4 + 1], ToHex(values[i])) << i;
    // A "-" means the saxutils check could not apply to that value.
    if (lines[i * 4 + 2] != "-") {
      EXPECT_EQ(lines[i * 4 + 2], ToHex(values[i])) << i;
    }
    EXPECT_EQ(lines[i * 4 + 3], ToHex(values[i])) << i;
  }
}

TEST(PlaceholdersTest, WidthSearchAndTrust) {
  struct Case {
    std::string text;
    std::string value;
    std::string expected;
  } const cases[] = {
      {"[@@X@@:5]", "ab", "[ab   ]"},
      {"[@@X@@:-5]", "ab", "[   ab]"},
      {"[@@X@@:2]", "a&b", "[a&amp;]"},
      {"[@@X@@:2]", "\xC3\xA9\xC3\xA9\xC3\xA9", "[\xC3\xA9\xC3\xA9]"},
      {"[@@X@@:]", "v", "[v]"},
      {"[@@X@@:0x]", "v", "[vx]"},
      {"@@x@@ @@X@@ @@x@@", "v", "v v v"},
      {"@@X@@ @@Xx@@", "v", "v @@Xx@@"},
      {"@@X@@", "@@X@@", "@@X@@"},  // inserted once, never expanded again
      {"'@@X@@'", "it's", "'it&#39;s'"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ReplacePlaceholderHtml(text, "@@X@@", c.value);
    EXPECT_EQ(text, c.expected) << c.text;
  }
  std::string mixed = "@@Xx@@";
  // The URL form searches without regard to case, so "@@xX@@" matches. The relay form escapes the
  // space but leaves "/", "?" and "=".
  ReplacePlaceholderUrl(mixed, "@@xX@@", "a b/c?d=e", kUnbounded, UrlEscapeForm::kRelay);
  EXPECT_EQ(mixed, "a%20b/c?d=e");
  std::string split = "u=@@V@@";
  // CR, LF and DEL are escaped, so the value cannot start a new header line.
  ReplacePlaceholderUrl(split, "@@V@@", "x\r\nHost: y\x7F", kUnbounded, UrlEscapeForm::kRelay);
  EXPECT_EQ(split, "u=x%0D%0AHost:%20y%7F");

  std::string xml = "@@V@@|@@V@@";
  // Without trusted_markup the brackets stay as text and é becomes "&#233;". Both occurrences are
  // replaced.
  ReplacePlaceholderXml(xml, "@@V@@", "[[[b]]]x\xC3\xA9[[[/b]]]");
  EXPECT_EQ(xml, "[[[b]]]x&#233;[[[/b]]]|[[[b]]]x&#233;[[[/b]]]");
  MarkupPlaceholderOptions trusted;
  trusted.trusted_markup = true;
  xml = "@@V@@";
  // With trusted markup, the brackets become tags while the "<" between them is still escaped.
  ReplacePlaceholderXml(xml, "@@V@@", "[[[b]]]x<[[[/b]]]", kUnbounded, trusted);
  EXPECT_EQ(xml, "<b>x&lt;</b>");

  std::string cut = "abc @@V@@";
  // Capacity 8 keeps 7 bytes. "abc éé" is 8 bytes, and its last character would straddle the cut,
  // so 6 bytes remain.
  ReplacePlaceholder(cut, "@@V@@", "\xC3\xA9\xC3\xA9", 8, PlaceholderSearch::kAsGivenLowerUpper);
  EXPECT_EQ(cut, "abc \xC3\xA9");  // 7 bytes fit; the cut never splits a character
}

}  // namespace
}  // namespace common
