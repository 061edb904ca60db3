// Tests of the small text routines, the XML scanner, StringList and TextBuffer.
#include "common/strings/strings.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "common/strings/log.h"
#include "common/strings/string_list.h"
#include "common/strings/text_buffer.h"
#include "common/strings/xml_scan.h"

namespace common {
namespace {

// Each case gives a setting and the answer IsTrueValue must give. "10" counts as true because only
// its first byte is looked at. "T" and "TRUEX" count as false because "TRUE" must match the whole
// text. " Yes" is false because no leading blank is skipped.
TEST(Strings, IsTrueValue) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {{"Yes", true},  {"y", true},     {"1", true},   {"10", true},
                        {"true", true}, {"ON", true},    {"On", true},  {"No", false},
                        {"0", false},   {"T", false},    {"TRUEX", false}, {"", false},
                        {" Yes", false}, {"Off", false}};
  for (const Case& c : cases) EXPECT_EQ(IsTrueValue(c.text), c.expected) << c.text;
}

TEST(Strings, FindNoCaseAndFindToken) {
  // FindNoCase returns the position just past the match. "length:" starts at 8 and is 7 bytes
  // long, so the result is 15.
  EXPECT_EQ(FindNoCase("Content-LENGTH: 5", "length:"), 15u);
  EXPECT_EQ(FindNoCase("abc", "x"), kNone);
  // Starting at 1 skips the match at 0. The next match runs from 3 to 6, so 6 is returned.
  EXPECT_EQ(FindNoCase("abcabc", "ABC", 1), 6u);
  // Unlike FindNoCase, FindToken returns the start of the match, here 3.
  EXPECT_EQ(FindToken("abc/TYPE=PLMN", "/type="), 3u);
  EXPECT_EQ(FindToken("short", "longer than text"), kNone);
  // The candidate scan: both cases of the first character, a match at the
  // very end, near misses before it, a start past the text.
  {
    struct Find {
      const char* text;
      const char* word;
      size_t from;
      size_t expected;  // the end of the match, as FindNoCase gives it
    };
    // Each entry's expected value is an end position. {"ab", "", 1} finds the empty word at from
    // itself, giving 1. A from at or past the start of the only match gives kNone. Bytes above 127
    // such as 0xFE are compared exactly. In "aaaaab" the earlier "a"s are near misses before the
    // match that ends at 6.
    const Find finds[] = {
        {"xxBoUnDaRy=", "boundary=", 0, 11},  {"bounbouNDARY", "BOUNDARY", 0, 12},
        {"--a--A--ab", "--AB", 0, 10},        {"aaaaab", "AB", 0, 6},
        {"aaaa", "AB", 0, kNone},             {"Ab", "ab", 1, kNone},
        {"ab", "ab", 3, kNone},               {"ab", "", 1, 1},
        {"x1y1Z", "1z", 0, 5},                {"\xff\xfe", "\xFE", 0, 2},
        // Anchored on the first character that is no letter.
        {"a=b PASSWORD=x", "password=", 0, 13}, {"password=", "password=", 1, kNone},
        {"=password=", "password=", 0, 10},     {"xx:Basic :basic ", "x:basic ", 0, 9},
        {"ab:AB:", "ab:", 1, 6},                {"b:", "ab:", 0, kNone},
        {"Ab:", "ab:", 0, 3},
    };
    for (const Find& f : finds) EXPECT_EQ(FindNoCase(f.text, f.word, f.from), f.expected) << f.text;
  }

  struct Case {
    const char* text;
    const char* word;
    size_t expected;
  };
  // Placeholder words match only at a real opening "@@", without regard to case. "@@Names@@" fails
  // because "Name" must be followed by "@@". "@@Name" fails because the closing marks are missing.
  // Letters may come directly before a placeholder, so "me@@Name@@" matches at 7.
  const Case placeholders[] = {
      {"Hi @@name@@!", "@@NAME@@", 3},
      // A third leading "@" is stepped over: the match starts at the last two.
      {"x@@@Name@@", "@@Name@@", 2},
      // Other placeholders are stepped over whole.
      {"@@A@@ @@Name@@", "@@Name@@", 6},
      {"@@Names@@", "@@Name@@", kNone},
      {"mail me@@Name@@", "@@Name@@", 7},
      {"@@Other@@", "@@Name@@", kNone},
      {"@@Name", "@@Name@@", kNone},
  };
  for (const Case& c : placeholders) {
    EXPECT_EQ(FindToken(c.text, c.word), c.expected) << c.text;
  }
}

TEST(Strings, SkipTrimAndCut) {
  // SkipSpaces stops at the TAB, because only byte 32 is skipped.
  EXPECT_EQ(SkipSpaces("  \tx"), 2u);
  // SkipBlanks also passes TAB, CR and LF, because every byte up to 32 is skipped.
  EXPECT_EQ(SkipBlanks(" \t\r\nx"), 4u);
  EXPECT_EQ(SkipBlanks("   "), 3u);
  // The NUL stops the skip even though more text follows it.
  EXPECT_EQ(SkipBlanks(std::string_view(" \0x", 3)), 1u);  // a NUL ends the text

  std::string text = "value \t\r\n";
  TrimRight(text);
  EXPECT_EQ(text, "value");
  text = "two words";
  CutAtBlank(text);
  EXPECT_EQ(text, "two");
  // The NUL at 1 does not end the buffer, so "bc" is still found at 2.
  EXPECT_EQ(FindBytes(std::string_view("a\0bc", 4), "bc"), 2u);
  EXPECT_EQ(FindBytes("abc", "x"), kNone);
}

TEST(Strings, CutAtUtf8Boundary) {
  struct Case {
    std::string text;
    size_t max;
    std::string expected;
  };
  // In "€€" with a limit of 5, the second character starts at 3 and needs bytes 3 to 5. That is 6
  // bytes in all, so the character is dropped and 3 bytes remain. Bytes that are not UTF-8 are cut
  // at the plain limit.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a\xC3\xA9", 2, "a"},                  // é would be cut in half
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},  // € €
      {"\xF0\x9F\x98\x80x", 3, ""},            // a 4-byte character
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      {"\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},  // not UTF-8: a byte cut
  };
  for (const Case& c : cases) {
    // CutAtUtf8Boundary works in place, so each case cuts its own copy.
    std::string text = c.text;
    CutAtUtf8Boundary(text, c.max);
    EXPECT_EQ(text, c.expected) << c.text << " / " << c.max;
  }
}

TEST(Strings, HostsPortsAndPaths) {
  std::string host;
  // 7 is an arbitrary start value that shows whether SplitHostPort changes the port.
  int port = 7;
  EXPECT_FALSE(SplitHostPort("example.org", host, port));
  EXPECT_EQ(host, "example.org");
  EXPECT_EQ(port, 7);  // unchanged without a ":"
  EXPECT_TRUE(SplitHostPort("127.0.0.1:2775", host, port));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, 2775);
  // 99999 is above 65535, so the port becomes 0. The result is still true because a ":" was
  // present.
  EXPECT_TRUE(SplitHostPort("h:99999", host, port));
  EXPECT_EQ(port, 0);  // no such port
  EXPECT_TRUE(SplitHostPort("h:", host, port));
  EXPECT_EQ(port, 0);

  // The scheme is dropped without regard to case. The ":8080" stays, because only "/" or "\" ends
  // the host.
  EXPECT_EQ(GetHostFromUrl("HTTPS://Host.example:8080/path?q"), "Host.example:8080");
  EXPECT_EQ(GetHostFromUrl("http://host\\x"), "host");
  EXPECT_EQ(GetHostFromUrl("host/only"), "host");

  EXPECT_EQ(SplitPath("/var/lib/zint/Q/0001.REQ"), "0001.REQ");
  EXPECT_EQ(SplitPath("C:\\dir\\file.txt"), "file.txt");
  EXPECT_EQ(SplitPath("plain"), "plain");
  // A path that ends in a separator has an empty file name.
  EXPECT_EQ(SplitPath("dir/"), "");
  EXPECT_EQ(GetFileNameFromPath("/tmp/a.bin"), "a.bin");
}

TEST(Strings, NormalisePhoneNumber) {
  struct Case {
    const char* number;
    const char* expected;
    const char* suffix;
  };
  // Each case lists the input, the normalised number and the suffix. For "+49:a:b", the suffix is
  // "b", taken after the last ":". The number is cut there to "+49:a", and then its non-digits are
  // removed, giving "+49".
  const Case cases[] = {
      {"+1 (2) 3-4:x", "+1234", "x"},
      {"+", "+", ""},
      {"", "", ""},
      {"0049-171 555", "0049171555", ""},
      {"+49:a:b", "+49", "b"},  // the suffix after the last ":"
      {"12+34", "1234", ""},    // only a leading "+" stays
  };
  for (const Case& c : cases) {
    std::string number = c.number;
    std::string suffix;
    NormalisePhoneNumber(number, &suffix);
    EXPECT_EQ(number, c.expected) << c.number;
    EXPECT_EQ(suffix, c.suffix) << c.number;
  }
  // A suffix already given is kept; no suffix output is fine too.
  std::string number = "+1:new";
  std::string suffix = "old";
  // The suffix is not empty, so it is kept. The number is still cut at the ":", leaving "+1".
  NormalisePhoneNumber(number, &suffix);
  EXPECT_EQ(suffix, "old");
  // A null suffix pointer is accepted. The number was already "+1", so nothing changes.
  NormalisePhoneNumber(number, nullptr);
  EXPECT_EQ(number, "+1");
}

TEST(Strings, IsNameInList) {
  EXPECT_TRUE(IsNameInList("Nokia", "Siemens, nokia"));
  EXPECT_TRUE(IsNameInList("Siemens", "Siemens, nokia"));
  EXPECT_FALSE(IsNameInList("Noki", "Siemens, nokia"));
  EXPECT_FALSE(IsNameInList("Nokia", ""));
  // The empty entry between the two commas equals the empty value.
  EXPECT_TRUE(IsNameInList("", "a,,b"));
}

TEST(Strings, DecimalValueReadsAsAtolWithin32Bits) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  // A sign must be followed directly by a digit, so " - 5" reads as 0. Values beyond 32 bits are
  // held at INT32_MAX or INT32_MIN rather than wrapping.
  const Case cases[] = {
      {"", 0},
      {"x12", 0},
      {"  \t42abc", 42},
      {"+7", 7},
      {"-15 3", -15},
      {" - 5", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(DecimalValue(c.text), c.expected) << c.text;
}

TEST(Strings, Hexadecimal) {
  EXPECT_EQ(HexDigitValue('7'), 7);
  EXPECT_EQ(HexDigitValue('b'), 11);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('g'), 0);
  EXPECT_EQ(HexDigitChar(10), 'A');
  EXPECT_EQ(HexDigitChar(16), '0');
  // Each byte becomes two upper-case digits, so "z" becomes "7A".
  EXPECT_EQ(HexOfBytes(std::string_view("\x00\x7F\xA5z", 4)), "007FA57A");
  EXPECT_EQ(HexToInt("1aF"), 0x1AFu);
  // Reading stops at "x", so only "04" counts.
  EXPECT_EQ(HexToInt("04x5"), 4u);
  EXPECT_EQ(HexToInt(""), 0u);

  size_t pos = 0;
  EXPECT_EQ(HexPairToByte("0605", pos), 0x06);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(HexPairToByte("0605", pos), 0x05);
  pos = 0;
  // The high digit A is read. The low digit is missing, so it counts as 0, and pos stops at the
  // end of the text.
  EXPECT_EQ(HexPairToByte("A", pos), 0xA0);  // a missing digit reads as 0
  EXPECT_EQ(pos, 1u);                        // the end is not stepped over
  EXPECT_EQ(HexPairToByte("A", pos), 0x00);
  EXPECT_EQ(pos, 1u);

  // "=" becomes "=3D" and the TAB becomes "=09". ESC and the space are kept, and each byte of é is
  // encoded on its own.
  std::string text = "a=b\x1B\t\xC3\xA9 z";
  HexEncode(text);
  EXPECT_EQ(text, "a=3Db\x1B=09=C3=A9 z");
}

TEST(Strings, TakeTextLine) {
  struct Step {
    std::string line;
    size_t consumed;
  };
  struct Case {
    std::string chunk;
    bool filled;
    std::vector<Step> steps;  // lines read one after the other
  };
  // Each step gives the expected line and the number of bytes consumed. In "ab\r\r\ncd", the first
  // CR is followed by a CR, so it becomes a space. The second CR and the LF then end the line, for
  // 5 bytes consumed. "long line here" keeps its last space in the line, and "here" is left for
  // the next read.
  const Case cases[] = {
      {"ab\r\r\ncd", false, {{"ab ", 5}, {"cd", 2}}},  // CR CR LF: a space, then the end
      {"one\ntwo\r\nthree\rfour", false, {{"one", 4}, {"two", 5}, {"three", 6}, {"four", 4}}},
      {"\x1A\x1Atext\n", false, {{"text", 7}}},
      {"\n\n", false, {{"", 1}, {"", 1}}},
      // A full read without a line end breaks after its last space.
      {"long line here", true, {{"long line ", 10}}},
      {"nospaceatall", true, {{"nospaceatall", 12}}},
  };
  for (const Case& c : cases) {
    std::string_view rest = c.chunk;
    for (const Step& step : c.steps) {
      std::string line;
      size_t consumed = TakeTextLine(rest, c.filled, line);
      EXPECT_EQ(line, step.line) << c.chunk;
      EXPECT_EQ(consumed, step.consumed) << c.chunk;
      // The test advances past exactly the consumed bytes, the same way a reader moves its file
      // position.
      rest.remove_prefix(consumed);
    }
  }
  std::string line = "old";
  // An empty chunk signals the end of the file, and the line is cleared.
  EXPECT_EQ(TakeTextLine("", false, line), 0u);
  EXPECT_EQ(line, "");
}

TEST(Strings, HexDumpLines) {
  // 20 bytes make two lines. In the first, two groups of 24 characters plus two pairs of spaces
  // reach column 52, and 8 spaces lead to column 60. The 16 characters and two spaces after them
  // make 78.
  std::string data = "0123456789ABCDEF\x01xyz";
  std::vector<std::string> lines = HexDumpLines(data);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string("30 31 32 33 34 35 36 37 ") + "  " +
                          "38 39 41 42 43 44 45 46 " + "  " + std::string(8, ' ') +
                          "0123456789ABCDEF  ");
  // The short line pads to column 60 with 49 spaces after "01 78 79 7A". Byte 0x01 shows as a
  // space, and 14 spaces then fill the line to 78.
  EXPECT_EQ(lines[1], std::string("01 78 79 7A") + std::string(49, ' ') + " xyz" +
                          std::string(14, ' '));
  for (const std::string& line : lines) EXPECT_EQ(line.size(), 78u);
  EXPECT_TRUE(HexDumpLines("").empty());
}

// Both are globals because the lambdas below capture nothing.
std::vector<std::string> g_dump_lines;
bool g_dump_switch = false;

// Dumps hold messages: none while the debug log is off (its echo reaches
// standard error all the same), and only their first kMaxHexDumpBytes when on.
TEST(Strings, DebugHexDumpOnlyWithTheDebugLogAndBounded) {
  // The first lambda collects each logged text. The second stands for the debug log switch that
  // DebugHexDump consults.
  SetLogSink([](const char*, const char* text) { g_dump_lines.emplace_back(text); },
             [] { return g_dump_switch; });
  const std::string message(kMaxHexDumpBytes + 100, 'm');
  g_dump_switch = false;
  DebugHexDump("Tag", message);
  EXPECT_TRUE(g_dump_lines.empty());
  g_dump_switch = true;
  DebugHexDump("Tag", message);
  // The sink is removed before the assertions, so a failed ASSERT cannot leave it installed.
  SetLogSink(nullptr);
  // The expected count is one length line, 4096 / 16 = 256 dump lines and one line for the rest.
  // That makes 258, with 4196 - 4096 = 100 bytes left out.
  ASSERT_EQ(g_dump_lines.size(), 1 + kMaxHexDumpBytes / 16 + 1);
  EXPECT_EQ(g_dump_lines.front(), "Packet Length is 4196 bytes");
  EXPECT_EQ(g_dump_lines.back(), "100 more bytes not shown");
}

std::string FormatForTest(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatForTest(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The start value shows whether a refused format left out untouched.
  std::string out = "untouched";
  bool formatted = VFormatString(out, format, args);
  // va_end stays with the caller, after VFormatString has used args up.
  va_end(args);
  return formatted ? out : "refused";
}

TEST(Strings, VFormatStringAtAnyLength) {
  // Around the stack buffer's size and well past it, nothing is cut.
  for (size_t length : {0u, 1u, 1022u, 1023u, 1024u, 1025u, 5000u}) {
    std::string fill(length, 'x');
    // For a length of 1024, the expected result is 1030 characters: the fill plus "<", "|42" and
    // ">".
    EXPECT_EQ(FormatForTest("<%s|%d>", fill.c_str(), 42), "<" + fill + "|42>") << length;
  }
  EXPECT_EQ(FormatForTest("%s", ""), "");
}

// ---- XML scanner ----------------------------------------------------------

std::vector<std::string> AllTags(std::string_view text) {
  std::vector<std::string> names;
  std::string name;
  // XmlNextTag returns the position to continue from, or kNone after the last tag, and sets name
  // to the tag found.
  size_t pos = XmlNextTag(text, 0, name);
  while (pos != kNone) {
    names.push_back(name);
    pos = XmlNextTag(text, pos, name);
  }
  return names;
}

TEST(XmlScan, NextTag) {
  using Names = std::vector<std::string>;
  // The comment is skipped whole, so the "<b>" inside it is never reported. A closing tag keeps
  // its "/" in the name.
  EXPECT_EQ(AllTags("<!-- note <b> --><wap-provisioningdoc><x/></wap-provisioningdoc>"),
            (Names{"wap-provisioningdoc", "x", "/wap-provisioningdoc"}));
  // The DOCTYPE is skipped together with the ENTITY inside its brackets, while "?xml" is reported.
  EXPECT_EQ(AllTags("<?xml version=\"1.0\"?><!DOCTYPE si [<!ENTITY a \"b\">]><si>"),
            (Names{"?xml", "si"}));
  // The CDATA opening is reported as a name, and "<not>" inside it is not scanned.
  EXPECT_EQ(AllTags("<a><![CDATA[ <not> a tag ]]><b></a>"),
            (Names{"a", "![CDATA[", "b", "/a"}));
  // Blanks after "<" and before ">" are not part of the name.
  EXPECT_EQ(AllTags("< \n  name>text</name >"), (Names{"name", "/name"}));
  EXPECT_EQ(AllTags("no tags at all"), Names{});
  // Cut documents end the scan without reading past the text.
  EXPECT_EQ(AllTags("<a><!-- never closed <b>"), Names{"a"});
  EXPECT_EQ(AllTags("<a><![CDATA[ never closed"), (Names{"a", "![CDATA["}));
  EXPECT_EQ(AllTags("<"), Names{});
  // A tag that is never closed still reports its name.
  EXPECT_EQ(AllTags("<abc"), Names{"abc"});
}

TEST(XmlScan, GetAttributes) {
  // "empty=" takes the next word, "last", as its value. The leftover `= "x"` then forms no
  // attribute, so the fifth lookup fails.
  const std::string text =
      "<parm name=\"NAME\" value='My ISP' flag=on empty= last = \"x\" />";
  std::string name;
  size_t tag = XmlNextTag(text, 0, name);
  ASSERT_EQ(name, "parm");
  struct Case {
    unsigned n;
    bool found;
    const char* name;
    const char* value;
  };
  // Attributes are counted from 1, so n = 0 finds nothing.
  const Case cases[] = {{1, true, "name", "NAME"},  {2, true, "value", "My ISP"},
                        {3, true, "flag", "on"},     {4, true, "empty", "last"},
                        {5, false, "", ""},          {0, false, "", ""}};
  for (const Case& c : cases) {
    std::string attr;
    std::string value;
    EXPECT_EQ(XmlGetAttributes(text, tag, c.n, attr, value), c.found) << c.n;
    if (c.found) {
      EXPECT_EQ(attr, c.name) << c.n;
      EXPECT_EQ(value, c.value) << c.n;
    }
  }
  std::string attr;
  std::string value;
  // Position 1 is just past the "<". CDATA sections and closing tags yield no attributes.
  EXPECT_FALSE(XmlGetAttributes("<![CDATA[ x=1 ]]>", 1, 1, attr, value));
  EXPECT_FALSE(XmlGetAttributes("</a>", 1, 1, attr, value));
  // An unclosed quote takes the rest of the text and stops there.
  EXPECT_TRUE(XmlGetAttributes("<a href=\"http://x", 1, 1, attr, value));
  EXPECT_EQ(value, "http://x");
  EXPECT_FALSE(XmlGetAttributes("<a href=\"http://x", 1, 2, attr, value));
}

// ---- StringList and TextBuffer -------------------------------------------

TEST(StringList, AbsentUntilFirstAdd) {
  // A new list is absent, and every lookup on it gives nothing.
  StringList list;
  EXPECT_TRUE(list.absent());
  EXPECT_EQ(StringListCount(list), 0u);
  EXPECT_FALSE(StringListGet(list, 0).has_value());
  EXPECT_FALSE(StringListHasName(list, "x"));

  ASSERT_TRUE(StringListAdd(list, "first"));
  EXPECT_FALSE(list.absent());
  // Clear makes the list absent again, not merely empty.
  list.Clear();
  EXPECT_TRUE(list.absent());
  EXPECT_EQ(StringListCount(list), 0u);
}

TEST(StringList, GetWalksAndCaches) {
  StringList list;
  // The entries include an empty one and a 3000-byte one.
  const std::vector<std::string> entries = {"alpha", "", "gamma", std::string(3000, 'x')};
  for (const std::string& e : entries) ASSERT_TRUE(StringListAdd(list, e));
  ASSERT_EQ(StringListCount(list), 4u);

  // In order, then backwards and out of order: the cached position must never
  // give a wrong entry.
  const size_t order[] = {0, 1, 2, 3, 1, 0, 3, 2, 2, 0};
  for (size_t index : order) {
    auto entry = StringListGet(list, index);
    ASSERT_TRUE(entry.has_value()) << index;
    EXPECT_EQ(*entry, entries[index]) << index;
  }
  // An index equal to the count returns an empty entry, while one past it returns none.
  auto last = StringListGet(list, 4);  // the index equal to the count
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, "");
  EXPECT_FALSE(StringListGet(list, 5).has_value());

  // An entry with a NUL keeps the text before it.
  ASSERT_TRUE(StringListAdd(list, std::string_view("cut\0off", 7)));
  EXPECT_EQ(*StringListGet(list, 4), "cut");
}

TEST(StringList, HasName) {
  StringList list;
  StringListAdd(list, "Alice rest of entry");
  StringListAdd(list, "Bob=42");
  // By default, the first word of an entry is compared with the first word of the name, without
  // regard to case. A partial word such as "Ali" does not match.
  EXPECT_TRUE(StringListHasName(list, "alice"));
  EXPECT_TRUE(StringListHasName(list, "ALICE other words"));
  EXPECT_FALSE(StringListHasName(list, "Ali"));
  EXPECT_FALSE(StringListHasName(list, "Bob"));  // first word is "Bob=42"
  // With kBeforeEqual, the text up to "=" is compared, so "bob=7" and "BOB" both match "Bob=42".
  EXPECT_TRUE(StringListHasName(list, "bob=7", EntryName::kBeforeEqual));
  EXPECT_TRUE(StringListHasName(list, "BOB", EntryName::kBeforeEqual));
  EXPECT_FALSE(StringListHasName(list, "Alice", EntryName::kBeforeEqual));
}

TEST(TextBuffer, AppendsAndFailsToAbsent) {
  TextBuffer buffer;
  EXPECT_TRUE(buffer.absent());
  EXPECT_EQ(buffer.size(), 0u);
  ASSERT_TRUE(TextBufferAppendString(buffer, "HTTP/1.0 200 OK\r\n"));
  ASSERT_TRUE(TextBufferAppend(buffer, "\0x", 2));
  const std::string big(10000, 'b');
  ASSERT_TRUE(TextBufferAppendString(buffer, big));
  EXPECT_FALSE(buffer.absent());
  // The size is the sum of the 17-byte status line, the 2 raw bytes and the 10000-byte block.
  EXPECT_EQ(buffer.size(), 17u + 2u + 10000u);
  EXPECT_EQ(buffer.view().substr(0, 19), std::string_view("HTTP/1.0 200 OK\r\n\0x", 19));
  // The data stays NUL-terminated after its last byte.
  EXPECT_EQ(buffer.data()[buffer.size()], '\0');

  // A growth that cannot be had leaves the buffer absent and adds nothing.
  const char small[4] = "abc";
  // A length of SIZE_MAX / 2 cannot be had, so the append fails.
  EXPECT_FALSE(TextBufferAppend(buffer, small, static_cast<size_t>(-1) / 2));
  EXPECT_TRUE(buffer.absent());
  EXPECT_EQ(buffer.size(), 0u);
  // An absent buffer accepts appends again, starting from empty.
  ASSERT_TRUE(TextBufferAppendString(buffer, "again"));
  EXPECT_EQ(buffer.view(), "again");
}

}  // namespace
}  // namespace common
