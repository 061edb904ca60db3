// The frame's text side: character sets of the input, text pieces, dates
// and the attribute readers.
#include <gtest/gtest.h>

#include "gateway/wap/wbxml_frame.h"
#include "gateway/wap/wbxml_test_tools.h"

namespace gw {
namespace {

// The inline text that <si><indication>TEXT</indication></si> compiles to.
std::string IndicationText(const std::string& prolog, const std::string& text, bool utf8) {
  const std::string out = test::CompileHex(PushSICompile, prolog + "<si><indication>" + text + "</indication></si>", utf8);
  const std::string head = "02 05 6A 00 45 46 ";
  if (out.compare(0, head.size(), head) != 0 || out.size() < head.size() + 6) return "bad: " + out;
  return out.substr(head.size(), out.size() - head.size() - 6);
}

TEST(WbxmlTextTest, CharacterSetsOfTheInput) {
  struct Case {
    const char* prolog;
    const char* text;
    bool utf8;
    const char* encoded;
  } cases[] = {
      // Windows-1252 without a declaration; an undefined byte is its own value.
      {"", "\xE9\x80\x81", false, "03 C3 A9 E2 82 AC C2 81 00"},
      {R"(<?xml version="1.0" encoding="iso-8859-5"?>)", "\xC0", false, "03 D0 90 00"},
      {"<?xml version='1.0' encoding='windows-1251'?>", "\xC0", false, "03 D0 90 00"},
      // "UTF-8" anywhere in the declaration makes the input UTF-8.
      {R"(<?xml version="1.0" encoding="UTF-8"?>)", "\xC3\xA9", false, "03 C3 A9 00"},
      {R"(<?xml version="1.0" note="utf-8"?>)", "\xC3\xA9", false, "03 C3 A9 00"},
      {R"(<?xml encoding="shift_jis"?>)", "\x82\xA0", false, "03 E3 81 82 00"},
      {R"(<?xml encoding="shift_jis"?>)", "a\x82", false, "03 61 EF BF BD 00"},
      // Cut and invalid UTF-8 sequences become U+FFFD.
      {"", "\xF0\x9F\x98\x80", true, "03 F0 9F 98 80 00"},
      {"", "a\xE2\x82", true, "03 61 EF BF BD 00"},
      {"", "\xFF\xC0\xAF\xED\xA0\x80", true, "03 EF BF BD EF BF BD EF BF BD EF BF BD EF BF BD EF BF BD 00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IndicationText(c.prolog, c.text, c.utf8), c.encoded) << c.prolog << " " << c.text;
}

TEST(WbxmlTextTest, TextPiecesAreCutBetweenCharacters) {
  const std::string run(8190, 'a');
  const std::string a_run = "03 " + test::HexText(run).substr(0, 8190 * 3);
  struct Case {
    std::string tail;
    std::string second_piece;
  } cases[] = {
      {"\xC3\xA9", "03 C3 A9 00"},
      {"&#65;", "03 41 00"},
      {"&amp;", "02 26"},
      {"$(vv)", "42 76 76 00"},
  };
  for (const Case& c : cases) {
    // The first piece holds 8190 bytes when the next item does not fit.
    EXPECT_EQ(IndicationText("", run + c.tail, true), a_run + "00 " + c.second_piece) << c.tail;
  }
  // A full piece of 8191 single bytes, then the rest.
  EXPECT_EQ(IndicationText("", run + "bc", true), a_run + "62 00 03 63 00");
}

TEST(WbxmlTextTest, Dates) {
  struct Case {
    std::string text;
    std::vector<uint8_t> octets;
  } cases[] = {
      {"2002-10-05T12:30:00Z", {0x20, 0x02, 0x10, 0x05, 0x12, 0x30}},
      {"2002-10-05", {0x20, 0x02, 0x10, 0x05}},
      {"0000", {0x00}},
      {"123", {0x12, 0x30}},
      {"none", {}},
  };
  for (Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(WbxmlEncodeDateTime(text), c.octets.size()) << c.text;
    EXPECT_EQ(std::vector<uint8_t>(text.begin(), text.end()), c.octets) << c.text;
  }
}

TEST(WbxmlTextTest, AttributeReaders) {
  struct Value {
    std::string text;  // starts at '='
    std::string value;
    size_t rest;  // bytes left after the returned position
  } values[] = {
      {R"(= "a'b" x)", "a'b", 2}, {"='q", "q", 0}, {"=bare words/>", "bare words", 2},
      {"=x'y", "x", 2},
  };
  for (const Value& v : values) {
    std::string value;
    const char* end = v.text.data() + v.text.size();
    EXPECT_EQ(end - XmlReadAttributeValue(v.text.data(), end, value), static_cast<long>(v.rest)) << v.text;
    EXPECT_EQ(value, v.value) << v.text;
  }
  std::string name;
  const std::string tag = R"(  "odd name"  =1 ='v' bare/)";
  const char* end = tag.data() + tag.size();
  const char* p = XmlReadAttributeName(tag.data(), end, name);
  EXPECT_EQ(name, "odd name");
  p = XmlReadAttributeName(p, end, name);  // a bare value runs to the quote: "1 ="
  EXPECT_EQ(name, "");
  p = XmlReadAttributeName(p, end, name);
  EXPECT_EQ(name, "v");
  p = XmlReadAttributeName(p, end, name);
  EXPECT_EQ(name, "bare");
  EXPECT_EQ(std::string(p), "/");

  const std::string attrs = "xname=1 type= value=";
  EXPECT_EQ(FindTypeNameValueAttribute(attrs, 0), 1u);
  EXPECT_EQ(FindTypeNameValueAttribute(attrs, 2), 8u);
  EXPECT_EQ(FindTypeNameValueAttribute(attrs, 15), std::string_view::npos);
}

}  // namespace
}  // namespace gw
