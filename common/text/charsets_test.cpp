// Charset conversions, encoded words and XML entities judged by Python's
// codecs, email.header and html.
#include "common/text/charsets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/python_oracle_test.h"
#include "common/text_test_tools.h"

namespace common {
namespace {

using test::RunPython;
using test::SplitLines;
using test::ToHex;
using test::FromHex;

// Hex text of a byte vector, so encoded-string-values can be compared with hex literals; the cast
// views the same bytes as chars for ToHex.
std::string Hex(const std::vector<uint8_t>& bytes) {
  return ToHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Python encodes each UTF-8 text with the case's codec, and ConvertCharsetToUtf8 must turn those
// bytes back into the same text under the given name. Codec and name may differ: iso-8859-1 is
// checked with cp1252 bytes.
TEST(CharsetsTest, ConversionsEqualPythonCodecs) {
  struct Case {
    const char* python;  // codec that writes the bytes
    const char* name;    // charset name we are given
    const char* text;    // UTF-8
  };
  const Case cases[] = {
      {"cp1252", "windows-1252", "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"cp1252", "iso-8859-1", "na\xC3\xAFve \xC3\xBF"},
      {"iso8859_2", "iso-8859-2", "\xC5\x81\xC3\xB3" "d\xC5\xBA \xC4\x84\xC5\xA0"},
      {"iso8859_3", "iso-8859-3", "\xC4\xA6\xC4\xA7 \xC4\x9E"},
      {"iso8859_4", "iso-8859-4", "\xC4\x80\xC4\x81 \xC5\xAA"},
      {"iso8859_5", "iso-8859-5", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"iso8859_6", "iso-8859-6", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"},
      {"iso8859_7", "iso-8859-7", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7"},
      {"iso8859_8", "iso-8859-8", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
      {"iso8859_9", "iso-8859-9", "\xC4\x9F\xC4\xB0\xC5\x9F"},
      {"cp932", "shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\x8B\xE3\x81\xAA"},
      {"shift_jis", "shift-jis", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 ok"},
      {"iso2022_jp", "ISO-2022-JP", "\xE6\x97\xA5\xE6\x9C\xAC ab \xE3\x81\x8B"},
      {"gbk", "gbk", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"gbk", "gb2312", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"big5", "big5", "\xE7\xB9\x81\xE9\xAB\x94"},
      {"utf-16-be", "iso-10646-ucs-2", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
      {"utf-16", "utf-16", "BOM \xF0\x9F\x98\x80"},  // Python writes a BOM (little-endian here)
  };
  // The arguments alternate codec and text. The script walks them in pairs and prints one hex line
  // per case, in the order of cases.
  std::vector<std::string> args;
  for (const Case& c : cases) {
    args.push_back(c.python);
    args.push_back(c.text);
  }
  const auto lines = SplitLines(RunPython(
      "import sys\n"
      "a = sys.argv[1:]\n"
      "for i in range(0, len(a), 2):\n"
      "    print(a[i+1].encode(a[i]).hex())\n",
      args));
  // ASSERT rather than EXPECT: one missing line would shift every later comparison onto the wrong
  // case.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string text = FromHex(lines[i]);
    // The name is passed as a copy, because the call may rewrite it (ISO-2022-JP text becomes
    // "shift-jis").
    std::string name = cases[i].name;
    EXPECT_TRUE(ConvertCharsetToUtf8(name, text)) << cases[i].name;
    EXPECT_EQ(text, cases[i].text) << cases[i].name;
  }
  // An unknown name gives false and leaves the bytes as they were.
  std::string unknown_name = "x-nonesuch", unknown_text = "\xE9t\xE9";
  EXPECT_FALSE(ConvertCharsetToUtf8(unknown_name, unknown_text));
  EXPECT_EQ(unknown_text, "\xE9t\xE9");
}

TEST(CharsetsTest, Ucs2BytesToUtf8) {
  // Trace: 00 41 gives "A"; D83D DE00 is a surrogate pair for U+1F600, written as F0 9F 98 80; the
  // odd 00 at the end is ignored.
  const std::vector<uint8_t> be = {0x00, 'A', 0xD8, 0x3D, 0xDE, 0x00, 0x00};  // odd last byte
  EXPECT_EQ(Ucs2ToUtf8(be), "A\xF0\x9F\x98\x80");
  // FF FE sets little-endian order and is dropped; 41 00 gives "A", and AC 20 gives U+20AC (E2 82
  // AC).
  const std::vector<uint8_t> le_bom = {0xFF, 0xFE, 'A', 0x00, 0xAC, 0x20};
  EXPECT_EQ(Ucs2ToUtf8(le_bom), "A\xE2\x82\xAC");
  // DC00 is a low surrogate with no high one before it, so it gives U+FFFD; then 00 78 gives "x".
  const std::vector<uint8_t> lone = {0xDC, 0x00, 0x00, 'x'};
  EXPECT_EQ(Ucs2ToUtf8(lone), "\xEF\xBF\xBDx");
}

// The reference is make_header(decode_header(v)). The third value checks that the space and tab
// between adjacent encoded words vanish.
TEST(CharsetsTest, HeaderWordsAsPythonDecodesThem) {
  const std::vector<std::string> values = {
      "=?iso-8859-1?q?Caf=E9?=",
      "Hello =?iso-8859-1?Q?Caf=E9_au_lait?= end",
      "=?utf-8?b?w6k=?= =?UTF-8?B?4oKs?=\t =?iso-8859-2?q?=A3?=",
      "=?utf-8?q?a=5Fb=3F=3Dc?=",
      "plain text",
  };
  const auto lines = SplitLines(RunPython(
      "import sys\n"
      "from email.header import decode_header, make_header\n"
      "for v in sys.argv[1:]:\n"
      "    print(str(make_header(decode_header(v))).encode().hex())\n",
      values));
  ASSERT_EQ(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    std::string text = values[i];
    DecodeHeaderTextToUtf8(text);
    EXPECT_EQ(ToHex(text), lines[i]) << values[i];
  }
  // An unknown charset keeps the decoded bytes, as decode_header gives them.
  std::string unknown = "=?x-nonesuch?q?=E9t=E9?=";
  DecodeHeaderTextToUtf8(unknown);
  const auto raw = SplitLines(RunPython(
      "import sys\nfrom email.header import decode_header\n"
      "print(decode_header(sys.argv[1])[0][0].hex())\n",
      {"=?x-nonesuch?q?=E9t=E9?="}));
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(ToHex(unknown), raw[0]);
  // ISO-2022-JP header text.
  std::string jis = "\x1B$B$3$s\x1B(B!";
  DecodeHeaderTextToUtf8(jis);
  EXPECT_EQ(jis, "\xE3\x81\x93\xE3\x82\x93!");
}

TEST(CharsetsTest, EncodedStringValues) {
  // 06 counts the six octets that follow. 84 is MIBenum 4 (iso-8859-1) as a short integer, 0x80 |
  // 4; then "Caf", E9 and the NUL.
  EXPECT_EQ(Hex(DecodeEncodedWords("=?iso-8859-1?Q?Caf=E9?=")), "0684436166e900");
  // ASCII without encoded words stays a bare Text-string, with no length and no charset.
  EXPECT_EQ(Hex(DecodeEncodedWords("Plain")), "506c61696e00");
  // Raw 8-bit text is taken as UTF-8; a text starting with 0x80+ is quoted.
  EXPECT_EQ(Hex(DecodeEncodedWords("\xC3\xA9")), "05ea7fc3a900");
  // Big5's MIBenum 2026 does not fit a short integer, so it is a long integer: length 02, then
  // 07ea. The text starts with c1, so it is quoted.
  EXPECT_EQ(Hex(DecodeEncodedWords("=?big5?b?wWM=?=")), "07" "02" "07ea" "7f" "c163" "00");
  // Unknown charset: utf-8's number.
  EXPECT_EQ(Hex(DecodeEncodedWords("=?x-y?q?ab?=")), "04ea616200");
}

TEST(CharsetsTest, XmlEntitiesAsHtmlUnescape) {
  // html.unescape is the reference; "&foo; & x" checks that an unknown name and a bare "&" stay as
  // written.
  const std::vector<std::string> values = {
      "&#65;&#x42;&amp;", "&lt;a&GT; &quot;&apos;", "&#x1F600;&#233;", "&nbsp;&shy;", "&foo; & x",
  };
  const auto lines = SplitLines(RunPython(
      "import sys, html\nfor v in sys.argv[1:]:\n    print(html.unescape(v).encode().hex())\n", values));
  ASSERT_EQ(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    std::string text = values[i];
    DecodeXmlEntities(text);
    EXPECT_EQ(ToHex(text), lines[i]) << values[i];
  }
  for (std::string kept : {"&#0;", "&#xD800;", "&#x110000;", "&#;", "&amp"}) {
    std::string text = kept;
    DecodeXmlEntities(text);
    EXPECT_EQ(text, kept);
  }
  // Each "&" is escaped once, so "&c" becomes "&amp;c" and the "&" of the new entities is not
  // escaped again.
  std::string escaped = "a<b>&c";
  EscapeXmlText(escaped);
  EXPECT_EQ(escaped, "a&lt;b&gt;&amp;c");
}

}  // namespace
}  // namespace common
