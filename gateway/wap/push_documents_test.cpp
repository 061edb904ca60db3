// SI, SL and CO documents against their golden bytes, and the frame's
// behaviour as seen through them (repair, logs, text, references).
#include <gtest/gtest.h>

#include "gateway/wap/wbxml_test_tools.h"

namespace gw {
namespace {

using test::CompileHex;
using test::HexText;

struct Case {
  test::CompileFunction compile;
  const char* xml;
  std::string wbxml;
};

TEST(PushDocumentsTest, GoldenDocuments) {
  const Case cases[] = {
      {PushSICompile, R"(<si><indication href="http://www.a/b">Hello</indication></si>)",
       "02 05 6A 00 45 C6 0D 03 61 2F 62 00 01 03 48 65 6C 6C 6F 00 01 01"},
      {PushSICompile,
       R"(<si><indication href="https://x.org/" si-id="1" action="signal-high" created="2002-10-05T12:30:00Z">Hi</indication></si>)",
       "02 05 6A 00 45 C6 0E 03 78 2E 6F 72 67 2F 00 11 03 31 00 08 0A C3 06 20 02 10 05 12 30 01 "
       "03 48 69 00 01 01"},
      {PushSICompile, R"(<si><indication href="x">A&amp;B</indication></si>)",
       "02 05 6A 00 45 C6 0B 03 78 00 01 03 41 00 02 26 03 42 00 01 01"},
      // An action outside the five names, and one without a value, stay signal-medium.
      {PushSICompile, R"(<si><indication action="loud" created="none"/></si>)",
       "02 05 6A 00 45 86 07 01 01"},
      {PushSICompile, R"(<si><indication action/></si>)", "02 05 6A 00 45 86 07 01 01"},
      // A created date without digits writes nothing, so no attribute bit either.
      {PushSICompile, R"(<si><indication created="never"/></si>)", "02 05 6A 00 45 06 01"},
      {PushSICompile, R"(<si><indication href="https://"/></si>)", "02 05 6A 00 45 86 0E 01 01"},
      // Prefix matching after skipped characters, and a bare value ending at '/'.
      {PushSICompile, R"(<si><indication xhref=y/>)", "02 05 6A 00 45 86 0B 03 79 00 01 01"},
      {PushSICompile, R"(<si><info><item class="c">.com/</item></info></si>)",
       "02 05 6A 00 45 47 C8 12 03 63 00 01 03 2E 63 6F 6D 2F 00 01 01 01"},
      {PushSLCompile, R"(<sl href="http://a.b/c" action="cache"/>)",
       "02 06 6A 00 85 09 03 61 2E 62 2F 63 00 07 01"},
      {PushSLCompile, R"(<sl href="www.x"/>)", "02 06 6A 00 85 08 03 77 77 77 2E 78 00 01"},
      {PushSLCompile, R"(<sl action="later" href="https://www.q"/>)", "02 06 6A 00 85 06 0C 03 71 00 01"},
      {PushCOCompile, R"(<co><invalidate-object uri="http://x/"/></co>)",
       "02 07 6A 00 45 86 06 03 78 2F 00 01 01"},
      {PushCOCompile, R"(<co><invalidate-service uri="https://www.s/"/></co>)",
       "02 07 6A 00 45 87 09 03 73 2F 00 01 01"},
      // Unknown elements and attributes are dropped; their text stays.
      {PushSICompile, R"(<si><indication foo="1"><b>bold</b></indication></si>)",
       "02 05 6A 00 45 46 03 62 6F 6C 64 00 01 01"},
      // Everything before the root start text, and after the root's end, is ignored.
      {PushSICompile, R"(<?xml version="1.0"?><!DOCTYPE si><si></si>trailing<si>)",
       "02 05 6A 00 45 01"},
      {PushSICompile, "<SI></SI>", ""},
  };
  for (const Case& c : cases) {
    const std::string expected = c.wbxml.empty() ? "" : c.wbxml;
    EXPECT_EQ(CompileHex(c.compile, c.xml), expected) << c.xml;
  }
}

TEST(PushDocumentsTest, NoRootWritesNothing) {
  std::vector<uint8_t> out = {0xAA};
  EXPECT_EQ(PushSICompile("<sl/>", out, true), 0u);
  EXPECT_EQ(PushCOCompile("", out, true), 0u);
  EXPECT_EQ(out, std::vector<uint8_t>{0xAA});
  // A NUL ends the document.
  EXPECT_EQ(PushSLCompile(std::string_view("x\0<sl/>", 7), out, true), 0u);
}

TEST(PushDocumentsTest, OutputIsAppended) {
  std::vector<uint8_t> out = {0xAA};
  EXPECT_EQ(PushSICompile("<si/>", out, true), 5u);
  EXPECT_EQ(test::HexBytes(out), "AA 02 05 6A 00 05");
}

TEST(PushDocumentsTest, RepairOfNestingIsLogged) {
  struct Repair {
    const char* xml;
    const char* body;
    std::vector<std::string> log;
  } cases[] = {
      {R"(<si><indication href="x"><info></indication></si>)", "45 C6 0B 03 78 00 01 47 01 01 01",
       {"PushSICompile: Closing incomplete tag -- info (did not expect indication)"}},
      // An end tag of an element that is not open writes nothing.
      {R"(<si><indication href="x"></info>)", "45 C6 0B 03 78 00 01 01 01",
       {"PushSICompile: Ignoring end tag -- info (not open)",
        "PushSICompile: Closing incomplete tag -- indication",
        "PushSICompile: Closing incomplete tag -- si"}},
      {"<si><indication>text", "45 46 03 74 65 78 74 00 01 01",
       {"PushSICompile: Closing incomplete tag -- indication",
        "PushSICompile: Closing incomplete tag -- si"}},
      // End tags match in any case; an unknown end tag writes nothing.
      {"<si><INFO></Info></zz></Si><si>", "45 47 01 01", {}},
  };
  for (const Repair& c : cases) {
    test::LogCatcher log;
    EXPECT_EQ(CompileHex(PushSICompile, c.xml), "02 05 6A 00 " + std::string(c.body)) << c.xml;
    EXPECT_EQ(log.Lines(), c.log) << c.xml;
  }
}

TEST(PushDocumentsTest, TextBlanksAndMarkup) {
  struct Text {
    const char* content;
    std::string encoded;
  } cases[] = {
      // A line break and the blanks after it become one space; other spaces stay.
      {"a  b\n   c", "03 61 20 20 62 20 63 00"},
      {"<![CDATA[x<y]]>", "03 78 3C 79 00"},
      {"<![cdata[a[b]c]]>", "03 61 5B 62 5D 63 00"},
      {"a<!-- <b> -->b", "03 61 00 03 62 00"},
      {"&#65;&#x42;&#0;", "03 41 42 2D 00"},
      {"&#128512;&#xD800;&#x110000;", "03 F0 9F 98 80 EF BF BD EF BF BD 00"},
      {"&lt;&QUOT;&nbsp;", "02 3C 02 22 02 81 20"},
      {"$abc &#36;abc $(abc:e) $(x:unesc)", "42 61 62 63 00 03 20 00 42 61 62 63 00 03 20 00 40 61 62 63 00 03 20 00 41 78 00"},
      {"$$5 $ x", "03 24 35 20 20 78 00"},
  };
  for (const Text& c : cases) {
    const std::string xml = std::string("<si><indication>") + c.content + "</indication></si>";
    EXPECT_EQ(CompileHex(PushSICompile, xml), "02 05 6A 00 45 46 " + c.encoded + " 01 01") << c.content;
  }
  // In an attribute value a named reference is its character.
  EXPECT_EQ(CompileHex(PushSICompile, R"(<si><indication si-id="A&amp;B"/></si>)"),
            "02 05 6A 00 45 86 11 03 41 26 42 00 01 01");
}

}  // namespace
}  // namespace gw
