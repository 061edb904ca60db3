// Code-page conversion checked against Python's codecs, and the charset name
// mapping.
#include "common/text/code_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_test_tools.h"

namespace common {
namespace {

// Answers "enc <cp> <utf-8 hex>" and "dec <cp> <bytes hex>" a line each with
// the hex of Python's result; unmappable input becomes "?" or U+FFFD.
constexpr const char* kPythonCodecs = R"(
import sys
for line in sys.stdin:
    op, cp, data = line.split()
    raw = bytes.fromhex('' if data == '-' else data)
    if op == 'enc':
        out = raw.decode('utf-8').encode('cp' + cp, errors='replace')
    else:
        out = raw.decode('cp' + cp, errors='replace').encode('utf-8')
    print(out.hex() or '-')
)";

struct Sample {
  unsigned code_page;
  const char* text;  // UTF-8: letters of the code page, then a snowman it lacks
};

// The code pages the charset table and the settings name.
const Sample kSamples[] = {
    {1252, "Gr\xC3\xBC\xC3\x9F" "e, caf\xC3\xA9 \xE2\x80\x94 \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC" "5 \xE2\x98\x83"},
    {1250, "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 \xE2\x98\x83"},
    {1251, "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB5\xD1\x89\xD1\x91 \xE2\x98\x83"},
    {1253, "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xE2\x98\x83"},
    {1254, "G\xC3\xBCnayd\xC4\xB1n \xC4\xB0stanbul \xE2\x98\x83"},
    {1255, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE2\x98\x83"},
    {1256, "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xE2\x98\x83"},
    {1257, "Labr\xC4\xABt, pasaule \xE2\x98\x83"},
    {932, "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE4\xB8\x96\xE7\x95\x8C ok \xE2\x98\x83"},
    {936, "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C ok \xE2\x98\x83"},
    {950, "\xE6\x82\xA8\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C ok \xE2\x98\x83"},
};

std::string Line(const char* op, unsigned cp, const std::string& data) {
  return std::string(op) + " " + std::to_string(cp) + " " + (data.empty() ? "-" : test::ToHex(data)) + "\n";
}

TEST(CodePagesTest, AgreesWithPythonCodecs) {
  // Questions: each sample encoded, Python's encoding decoded (asked in a
  // second round), and every byte from 0x20 of the single-byte pages decoded.
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(test::WriteFile(dir.File("codecs.py"), kPythonCodecs));
  const std::string python = "/usr/bin/python3 '" + dir.File("codecs.py") + "'";

  std::string requests;
  for (const Sample& s : kSamples) requests += Line("enc", s.code_page, s.text);
  ASSERT_TRUE(test::WriteFile(dir.File("round1"), requests));
  const test::RunResult encoded = test::RunCommand(python, dir.File("round1"));
  ASSERT_EQ(encoded.exit_code, 0);
  const std::vector<std::string> encodings = test::SplitLines(encoded.output);
  ASSERT_EQ(encodings.size(), std::size(kSamples));

  std::vector<std::pair<unsigned, std::string>> decode_cases;
  for (size_t i = 0; i < std::size(kSamples); ++i) {
    const Sample& s = kSamples[i];
    std::string ours = s.text;
    ASSERT_TRUE(Utf8ToCodePage(ours, s.code_page));
    EXPECT_EQ(test::ToHex(ours), encodings[i]) << "encoding to code page " << s.code_page;
    decode_cases.emplace_back(s.code_page, test::FromHex(encodings[i]));
    if (s.code_page >= 1250) {
      std::string all_bytes;
      for (int b = 0x20; b <= 0xFF; ++b) all_bytes.push_back(static_cast<char>(b));
      decode_cases.emplace_back(s.code_page, all_bytes);
    }
  }
  requests.clear();
  for (const auto& [cp, bytes] : decode_cases) requests += Line("dec", cp, bytes);
  ASSERT_TRUE(test::WriteFile(dir.File("round2"), requests));
  const test::RunResult decoded = test::RunCommand(python, dir.File("round2"));
  ASSERT_EQ(decoded.exit_code, 0);
  const std::vector<std::string> decodings = test::SplitLines(decoded.output);
  ASSERT_EQ(decodings.size(), decode_cases.size());
  for (size_t i = 0; i < decode_cases.size(); ++i) {
    std::string ours = decode_cases[i].second;
    ASSERT_TRUE(CodePageToUtf8(ours, decode_cases[i].first));
    EXPECT_EQ(test::ToHex(ours), decodings[i] == "-" ? "" : decodings[i])
        << "decoding from code page " << decode_cases[i].first;
  }
}

TEST(CodePagesTest, Windows1252AndSpecialCases) {
  std::string text = "caf\xC3\xA9 \xE2\x82\xAC";
  ASSERT_TRUE(Utf8ToWindows1252(text));
  EXPECT_EQ(text, "caf\xE9 \x80");
  ASSERT_TRUE(Windows1252ToUtf8(text));
  EXPECT_EQ(text, "caf\xC3\xA9 \xE2\x82\xAC");

  // Arabic-Indic digits travel as ASCII digits in code page 1256.
  std::string digits = "\xD9\xA1\xD9\xA2\xD9\xA9";
  ASSERT_TRUE(Utf8ToCodePage(digits, 1256));
  EXPECT_EQ(digits, "129");

  // A character beyond U+FFFF is one replacement, not a wrong letter.
  std::string emoji = "a\xF0\x9F\x98\x80" "b";
  ASSERT_TRUE(Utf8ToCodePage(emoji, 1252));
  EXPECT_EQ(emoji, "a?b");

  // The text ends at a NUL.
  std::string with_nul("ab\0cd", 5);
  ASSERT_TRUE(Utf8ToCodePage(with_nul, 1252));
  EXPECT_EQ(with_nul, "ab");

  // A stateful code page gets its replacement inside the right shift state.
  std::string jis = "\xE6\x97\xA5\xE2\x98\x83\xE6\x9C\xAC";
  ASSERT_TRUE(Utf8ToCodePage(jis, 50220));
  ASSERT_TRUE(CodePageToUtf8(jis, 50220));
  EXPECT_EQ(jis, "\xE6\x97\xA5?\xE6\x9C\xAC");
}

TEST(CodePagesTest, Utf16KeepsItsZeroBytesAndReadsItsByteOrderMark) {
  struct Case {
    std::string bytes;
    unsigned code_page;
    const char* utf8;
  } cases[] = {
      // "Hi мир": a zero byte in every Latin letter.
      {std::string("H\0i\0 \0<\x04\x38\x04@\x04", 12), kCodePageUtf16Le,
       "Hi \xD0\xBC\xD0\xB8\xD1\x80"},
      // "мирЖ": Ж ends in 0x16, which is no blank here.
      {std::string("\x04<\x04\x38\x04@\x04\x16", 8), kCodePageUtf16Be,
       "\xD0\xBC\xD0\xB8\xD1\x80\xD0\x96"},
      // A mark decides the order whichever page was named, and is dropped.
      {std::string("\xFE\xFF\x00H\x04\x16", 6), kCodePageUtf16Le, "H\xD0\x96"},
      {std::string("\xFF\xFEH\x00\x16\x04", 6), kCodePageUtf16Be, "H\xD0\x96"},
      // The text ends at a NUL character; a character cut short is one
      // replacement.
      {std::string("a\0\0\0b\0", 6), kCodePageUtf16Le, "a"},
      {std::string("a\0b", 3), kCodePageUtf16Le, "a\xEF\xBF\xBD"},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(CodePageToUtf8(c.bytes, c.code_page));
    EXPECT_EQ(c.bytes, c.utf8);
  }
}

TEST(CodePagesTest, FailedConversionLeavesTextUnchanged) {
  std::string text = "caf\xC3\xA9";
  EXPECT_FALSE(Utf8ToCodePage(text, 99999));
  EXPECT_EQ(text, "caf\xC3\xA9");
  EXPECT_FALSE(CodePageToUtf8(text, 99999));
  EXPECT_EQ(text, "caf\xC3\xA9");
  EXPECT_FALSE(Utf8ToCodePage(text, 0));
  EXPECT_EQ(text, "caf\xC3\xA9");
}

TEST(CodePagesTest, CharsetToCodePage) {
  struct Case {
    const char* name;
    unsigned code_page;
  };
  const Case cases[] = {
      {"ISO-8859-1", 1252}, {"us-ascii", 1252}, {"big5", 950},       {"Big-5", 950},
      {"GB2312", 936},      {"gb2312-80", 936}, {"shift_jis", 932},  {"Shift-JIS", 932},
      {"iso-8859-2", 1250}, {"iso-8859-4", 1257}, {"iso-8859-5", 1251}, {"iso-8859-6", 1256},
      {"iso-8859-7", 1253}, {"iso-8859-8", 1255}, {"iso-8859-9", 1254}, {"windows-1252", 1252},
      {"UTF-8", 65001},     {"koi8-r", 20866},
      // A name that ends in a known one, or the end of a table name from
      // one of its parts; a number alone is not a charset.
      {"csbig5", 950},      {"x-gbk", 936},     {"8859-7", 1253},    {"8859-1", 1252},
      {"X-UTF-8", 65001},   {"5", 0},           {"1252", 0},         {"g5", 0},
      {"-1", 0},            {"", 0},            {"x-unknown-charset", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetToCodePage(c.name), c.code_page) << c.name;
  }
  // Every code page the mapping can give has a converter.
  for (const Case& c : cases) {
    if (c.code_page == 0) continue;
    std::string text = "abc";
    EXPECT_TRUE(Utf8ToCodePage(text, c.code_page)) << c.name;
  }
}

}  // namespace
}  // namespace common
