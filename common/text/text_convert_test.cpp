// UTF-8 decoding and encoding, UCS-2 hex, the UCS-2 decision, Greek folding
// and the data coding scheme tests.
#include "common/text/text_convert.h"

#include <gtest/gtest.h>

#include <string>

#include "common/strings/strings.h"
#include "common/strings/utf8.h"
#include "common/text/gsm7.h"
#include "common/text/ucs2.h"

namespace common {
namespace {

TEST(Utf8Test, DecodesLenientlyToCodeValues) {
  struct Case {
    std::string text;
    std::u16string values;
  };
  const Case cases[] = {
      {"A\xC3\xA9\xE2\x82\xAC", u"A\u00E9\u20AC"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},              // 4 bytes: a surrogate pair
      {"\xF8\x88\x80\x80\x80", u"\xFFFD"},                // 5-byte form: beyond Unicode
      {"\x80z", u"\x0080z"},                              // stray continuation byte
      {"\xE9t\xE9", u"-t-"},                              // cut short by a plain byte, which stays
      {"ab\xE2\x82", u"ab-"},                             // cut short by the end
      {std::string("a\xC3\0b", 4), u"a-"},                // cut short by a NUL, which ends the text
      {"\xC0\x80", u"-"},                                 // value 0 is stored as "-"
      {"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToCodeValues(c.text), c.values) << c.text;
  }
  EXPECT_EQ(Utf8ToCodeValues("abcdef", 4), u"abcd");
  // A pair is never split by the limit.
  EXPECT_EQ(Utf8ToCodeValues("ab\xF0\x9F\x98\x80", 3), u"ab");
}

TEST(Utf8Test, EncodesCodeValues) {
  EXPECT_EQ(CodeValuesToUtf8(u"A\u00E9\u20AC"), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(CodeValuesToUtf8(u"\xD83D\xDE00!"), "\xF0\x9F\x98\x80!");  // pair: one 4-byte sequence
  EXPECT_EQ(CodeValuesToUtf8(u"\xD83Dx"), "\xEF\xBF\xBDx");             // lone surrogate
  EXPECT_EQ(CodeValuesToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
  const std::string mixed = "G\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\x89 \xE4\xB8\xAD";
  EXPECT_EQ(CodeValuesToUtf8(Utf8ToCodeValues(mixed)), mixed);
  EXPECT_TRUE(HasHighBitChars("caf\xC3\xA9"));
  EXPECT_FALSE(HasHighBitChars("cafe"));
}

TEST(Ucs2Test, HexToUtf8AndBack) {
  EXPECT_EQ(UCS2HexToUTF8("004100E920AC"), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(UCS2HexToUTF8("d83dde00"), "\xF0\x9F\x98\x80");  // received pair
  EXPECT_EQ(UCS2HexToUTF8("0041 0042"), "A");                // first non-hex ends
  EXPECT_EQ(UCS2HexToUTF8("004100420"), "AB");               // short last group of 0
  EXPECT_EQ(UCS2HexToUTF8("0041004"), "A\x04");               // short last group kept
  EXPECT_EQ(UCS2HexToUTF8("00410000004200"), "A");           // a 0 unit ends
  EXPECT_EQ(UCS2HexToUTF8("DC00"), "\xEF\xBF\xBD");
  EXPECT_EQ(UCS2HexToUTF8(""), "");
  EXPECT_EQ(Utf8ToUCS2Hex("A\xE2\x82\xAC\xF0\x9F\x98\x80"), "004120ACD83DDE00");
}

TEST(TextConvertTest, UnicodeDecisionFollowsTheGsmRoundTrip) {
  struct Case {
    const char* text;
    bool needs_ucs2;
  };
  const Case cases[] = {
      {"Hello @ 5$ [x] {y} ~|^\\", false},
      {"\xC3\x87", false},          // C cedilla is in the alphabet
      {"\xC3\xA7", true},           // c cedilla comes back as C cedilla
      {"\xE2\x82\xAC", false},      // euro: an extension character
      {"\xE2\x80\x99", true},       // curly apostrophe becomes "-"
      {"\xC3\xA1", true},           // transliterated to "a"
      {"\xCE\x94\xCE\xA9", false},  // Greek capitals of the alphabet
      {"\xCE\xB1", true},           // Greek small alpha
      {"\xF0\x9F\x98\x80", true},   // emoji
      {"line\r\nbreak", false},
      {"tab\there", true},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UTF8StringRequiresUnicodeEncoding(c.text), c.needs_ucs2) << c.text;
  }
  // No length cap turns a long plain text into UCS-2.
  EXPECT_FALSE(UTF8StringRequiresUnicodeEncoding(std::string(20000, 'a')));
}

TEST(TextConvertTest, FoldGreekToLatin) {
  // Alpha Beta Epsilon ... Chi, then a Delta that has no Latin look-alike.
  std::string text = "\xCE\x91\xCE\x92\xCE\x95\xCE\x96\xCE\x97\xCE\x99\xCE\x9A\xCE\x9C\xCE\x9D"
                     "\xCE\x9F\xCE\xA1\xCE\xA4\xCE\xA5\xCE\xA7 \xCE\x94";
  EXPECT_TRUE(FoldGreekToLatin(text));
  EXPECT_EQ(text, "ABEZHIKMNOPTYX \xCE\x94");
  // Nothing to fold: the text, malformed bytes included, is left alone.
  std::string untouched = "\xCE\x94 \xE9 \xF0\x9F\x98\x80";
  EXPECT_FALSE(FoldGreekToLatin(untouched));
  EXPECT_EQ(untouched, "\xCE\x94 \xE9 \xF0\x9F\x98\x80");
  // Folding keeps characters beyond U+FFFF whole.
  std::string with_emoji = "\xCE\x91\xF0\x9F\x98\x80";
  EXPECT_TRUE(FoldGreekToLatin(with_emoji));
  EXPECT_EQ(with_emoji, "A\xF0\x9F\x98\x80");
}

TEST(TextConvertTest, GreekIsFoldedOnlyWhenThatLetsTheTextFitTheGsmAlphabet) {
  struct Case {
    const char* given;
    const char* sent;
  };
  const Case cases[] = {
      // Capitals only: the fold lets it travel in the GSM alphabet.
      {"\xCE\x9A\xCE\x91\xCE\x9B\xCE\x97\xCE\x9C\xCE\x95\xCE\xA1\xCE\x91",  // ΚΑΛΗΜΕΡΑ
       "KA\xCE\x9BHMEPA"},
      // Small letters go as UCS-2 anyway: nothing is changed.
      {"\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",  // Καλημέρα
       "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1"},
      {"\xCE\x91 \xE2\x80\x99", "\xCE\x91 \xE2\x80\x99"},  // a curly apostrophe needs UCS-2
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    std::string text = c.given;
    EXPECT_EQ(FoldGreekWhereItFits(text), std::string(c.given) != c.sent) << c.given;
    EXPECT_EQ(text, c.sent);
  }
}

TEST(TextConvertTest, DataCodingSchemes) {
  struct Case {
    uint8_t dcs;
    bool gsm;
    bool ucs2;
  };
  const Case cases[] = {
      {0x00, true, false},  {0x01, true, false},  {0x10, true, false},  {0x04, false, false},
      {0x08, false, true},  {0x18, false, true},  {0x0C, true, false},  {0x3C, true, false},
      {0x48, false, true},  {0x40, false, false}, {0x44, false, false}, {0xBF, false, false},
      {0xC0, true, false},  {0xD8, true, false},  {0xE0, false, true},  {0xEB, false, true},
      {0xF0, true, false},  {0xF1, true, false},  {0xF4, false, false}, {0xFF, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsGSMDefaultAlphabetDCS(c.dcs), c.gsm) << std::hex << int{c.dcs};
    EXPECT_EQ(IsUCS2DCS(c.dcs), c.ucs2) << std::hex << int{c.dcs};
  }
}

// Received user data as the relay's segment joins and POP3 read it: packed
// septets (the fill bits behind a header, the padding septet of a full
// group), UCS-2 with surrogate pairs, and the hex numbers of pid= and dcs=.
TEST(TextConvertTest, ReceivedUserData) {
  struct Case {
    const char* hex;
    size_t header_octets;
    const char* text;
  };
  const Case septets[] = {
      {"E8329BFD06", 0, "hello"},
      {"C16030180C0601", 0, "AAAAAAA"},  // 7 octets: the 8th septet is 0, padding
      {"D06536FB0D", 6, "hello"},         // behind 6 octets: one fill bit first
  };
  for (const Case& c : septets) {
    EXPECT_EQ(UnpackSeptetsHex(c.hex, c.header_octets), c.text) << c.hex;
  }
  EXPECT_EQ(UCS2HexToUTF8("004100E920AC"), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(UCS2HexToUTF8("D83DDE00"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(UCS2HexToUTF8("D83D0041"), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(HexToInt("1F"), 31u);
  EXPECT_EQ(HexToInt("F5"), 0xF5u);
}

}  // namespace
}  // namespace common
