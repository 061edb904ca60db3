// GSM 7-bit alphabet and septet packing: fixed cases, and agreement with an
// independent packer (node-pdu, run through tools/node/gsm7_peer.js).
#include "common/text/gsm7.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/strings/utf8.h"
#include "common/text/ucs2.h"
#include "common/text_test_tools.h"

namespace common {
namespace {

std::string SeptetHex(const Septets& s) {
  std::string out;
  char buf[4];
  for (uint8_t b : s) {
    snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

TEST(Gsm7Test, Utf8ToGsmMapsAlphabetExtensionAndTransliterations) {
  struct Case {
    const char* text;
    const char* septets;
  };
  const Case cases[] = {
      {"A\xE2\x82\xAC", "411B65"},                      // euro: escape pair
      {"[x]", "1B3C781B3E"},                            // extension characters
      {"@$_\r\n", "0002110D0A"},                        // codes that differ from ASCII
      {"\xC3\x87\xC3\xA7", "0909"},                     // C cedilla and c cedilla
      {"\xCE\x94\xCE\xA9\xCE\x9E", "10151A"},           // Greek capitals of the alphabet
      {"\xC3\xA1\xC2\xB0\xC3\x97\xC2\xA0", "616F7820"}, // transliterated: a o x space
      {"`\xC2\xB4", "2727"},                            // grave and acute to apostrophe
      {"\xE2\x80\x99", "2D"},                           // curly apostrophe: no mapping
      {"\xC2\xA6\xC2\xA4", "1B4024"},                   // broken bar, currency sign
      {"\xF0\x9F\x98\x80", "2D"},                       // beyond U+FFFF: one "-"
      {"\t\x7F", "2D2D"},                               // control characters
      {"\xC3\xA9", "05"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SeptetHex(Utf8ToGsm(c.text)), c.septets) << c.text;
  }
  EXPECT_EQ(GsmLength("A\xE2\x82\xAC"), 3u);
}

TEST(Gsm7Test, SeptetLimitNeverSplitsAnEscapePair) {
  EXPECT_EQ(SeptetHex(Utf8ToGsm("abcde", 3)), "616263");
  // The euro needs two septets; with one left it is not started.
  EXPECT_EQ(SeptetHex(Utf8ToGsm("ab\xE2\x82\xAC", 3)), "6162");
  EXPECT_EQ(SeptetHex(Utf8ToGsm("ab\xE2\x82\xAC", 4)), "61621B65");
  EXPECT_EQ(GsmLength(std::string(20000, 'a')), kMaxGsmLength);
}

TEST(Gsm7Test, GsmToUtf8AndLatin1) {
  struct Case {
    Septets septets;
    const char* utf8;
    const char* latin1;
  };
  const Case cases[] = {
      {{0x48, 0x69}, "Hi", "Hi"},
      {{0x1B, 0x65, 0x1B, 0x3C}, "\xE2\x82\xAC[", "\x80["},
      {{0x10, 0x11, 0x24}, "\xCE\x94_\xC2\xA4", "-_\xA4"},
      {{0x1B, 0x0A}, "-", "-"},             // form feed is not decoded
      {{0x1B, 0x41}, "-", "-"},             // undefined extension code
      {{0x41, 0x1B}, "A-", "A-"},           // escape as the last septet
      {{0x41, 0x80, 0xFF, 0x42}, "AB", "AB"},  // bytes above 0x7F skipped
      {{0x1B, 0x9B}, "-", "-"},             // extension code above 0x7F
      {{0x09, 0x7F, 0x1E}, "\xC3\x87\xC3\xA0\xC3\x9F", "\xC7\xE0\xDF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GsmToUtf8(c.septets), c.utf8);
    EXPECT_EQ(GsmToLatin1(c.septets), c.latin1);
  }
}

TEST(Gsm7Test, PackAndUnpackKnownVectors) {
  const Septets hello = Utf8ToGsm("hello");
  EXPECT_EQ(PackSeptetsHex(hello, 0), "E8329BFD06");
  EXPECT_EQ(PackSeptetsHex(hello, 6), "D06536FB0D");  // one fill bit first
  EXPECT_EQ(PackSeptetsHex(Septets{}, 6), "");
  // A trailing "@" still occupies its octet.
  EXPECT_EQ(PackSeptetsHex(Septets{0x41, 0x00}, 0), "4100");

  EXPECT_EQ(UnpackSeptetsHex("C8329BFD06DDDF723619", 0), "Hello world");
  EXPECT_EQ(UnpackSeptetsHex("D06536FB0D", 6), "hello");
  // Seven octets: the eighth, zero septet is padding.
  EXPECT_EQ(SeptetHex(UnpackSeptets("41E19058341E01", 100, 0)), "41424344454647");
  EXPECT_EQ(SeptetHex(UnpackSeptets("41E19058341E01", 3, 0)), "414243");
  // Lower-case digits, a stop at the first non-hex character, an odd digit.
  EXPECT_EQ(UnpackSeptetsHex("e8329bfd06 zz", 0), "hello");
  EXPECT_EQ(SeptetHex(UnpackSeptets("C", 10, 6)), "60");
  EXPECT_EQ(UnpackSeptetsHex("", 0), "");
  EXPECT_EQ(PackSeptetsHex(Septets{0x1B, 0x65}, 0), "9B32");
  EXPECT_EQ(UnpackSeptetsHexToText("9B32", 0), "\x80");
  EXPECT_EQ(UnpackSeptetsHex("9B32", 0), "\xE2\x82\xAC");
}

TEST(Gsm7Test, PackUnpackRoundTripAcrossHeaderLengths) {
  const std::string texts[] = {"a", "abcdefg", "abcdefgh", "0123456789abcde", "0123456789abcdef",
                               "x{\xE2\x82\xAC}y", std::string(160, 'z')};
  for (size_t header = 0; header <= 14; ++header) {
    for (const std::string& text : texts) {
      const Septets septets = Utf8ToGsm(text);
      const std::string hex = PackSeptetsHex(septets, header);
      const size_t fill = (7 - header % 7) % 7;
      EXPECT_EQ(hex.size() / 2, (fill + 7 * septets.size() + 7) / 8) << header << " " << text;
      EXPECT_EQ(UnpackSeptetsHex(hex, header), text) << header << " " << text;
    }
  }
}

// Cases for the independent packer. node-pdu's table holds "`" where the
// alphabet has the section sign, so neither appears here.
struct PeerCase {
  std::string text;
  size_t header_octets;
};

std::vector<PeerCase> PeerCases() {
  const std::string texts[] = {
      "hello",
      "ABCDEFG",             // 7: the last octet holds one bit
      "ABCDEFGH",            // 8: exactly seven octets
      "ABCDEFGHIJKLMNO",     // 15
      "ABCDEFGHIJKLMNOP",    // 16
      "ABCDEF\xE2\x82\xAC",  // escape pair across the 7th/8th septet
      "ABCDEFG{",            // escape pair across the 8th/9th septet
      "[x]{y}^~|\\\xE2\x82\xAC",
      "\xCE\x94\xCE\xA6\xCE\x93\xCE\x9B\xCE\xA9\xCE\xA0\xCE\xA8\xCE\xA3\xCE\x98\xCE\x9E",
      "\xC3\xA8\xC3\xA9\xC3\xB9\xC3\xAC\xC3\xB2\xC3\x87\xC3\x98\xC3\xB8\xC3\x85\xC3\xA5\xC3\x86"
      "\xC3\xA6\xC3\x9F\xC3\x89\xC3\x84\xC3\x96\xC3\x91\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xB1\xC3\xBC"
      "\xC3\xA0\xC2\xBF\xC2\xA1\xC2\xA3\xC2\xA5\xC2\xA4",
      "line one\r\nline two @ $5",
      std::string(153, 'q'),
      std::string(160, 'r'),
  };
  std::vector<PeerCase> cases;
  for (const std::string& text : texts) {
    for (size_t header : {0, 1, 2, 3, 4, 5, 6, 7, 12}) cases.push_back({text, header});
  }
  return cases;
}

TEST(Gsm7Test, PackingAgreesWithNodePdu) {
  const std::vector<PeerCase> cases = PeerCases();
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());

  std::string requests;
  std::vector<std::string> ours;
  for (const PeerCase& c : cases) {
    const size_t fill = (7 - c.header_octets % 7) % 7;
    const Septets septets = Utf8ToGsm(c.text);
    ours.push_back(PackSeptetsHex(septets, c.header_octets));
    requests += "pack " + test::ToHex(c.text) + " " + std::to_string(fill) + "\n";
    requests += "unpack " + ours.back() + " " + std::to_string(septets.size()) + " " +
                std::to_string(fill) + "\n";
  }
  ASSERT_TRUE(test::WriteFile(dir.File("requests"), requests));
  const test::RunResult run =
      test::RunCommand("node '" + test::SourceDir() + "/tools/node/gsm7_peer.js'", dir.File("requests"));
  // A missing node or node-pdu must fail here, never skip.
  ASSERT_EQ(run.exit_code, 0) << "node tools/node/gsm7_peer.js failed; run npm install in tools/node";
  const std::vector<std::string> answers = test::SplitLines(run.output);
  ASSERT_EQ(answers.size(), 2 * cases.size());

  for (size_t i = 0; i < cases.size(); ++i) {
    const PeerCase& c = cases[i];
    SCOPED_TRACE("text \"" + c.text + "\" after " + std::to_string(c.header_octets) + " header octets");
    EXPECT_EQ(ours[i], answers[2 * i]) << "packing differs";
    EXPECT_EQ(test::FromHex(answers[2 * i + 1]), c.text) << "node-pdu does not read our packing back";
    EXPECT_EQ(UnpackSeptetsHex(answers[2 * i], c.header_octets), c.text) << "we do not read node-pdu's packing";
  }
}

// Inputs kept from fuzzing the unpacker and decoders (first octet: header
// octets, the rest: hex text or raw septets); each must decode cleanly.
TEST(Gsm7Test, FuzzCorpusReplays) {
  const std::filesystem::path corpus = test::SourceDir() + "/common/text/fuzz_corpus/gsm7";
  ASSERT_TRUE(std::filesystem::is_directory(corpus));
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) continue;
    const size_t header_octets = static_cast<uint8_t>(data[0]);
    const std::string rest = data.substr(1);
    EXPECT_LE(UnpackSeptets(rest, 300, header_octets).size(), 300u);
    (void)UnpackSeptetsHex(rest, header_octets);
    (void)UnpackSeptetsHexToText(rest, header_octets);
    const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    (void)GsmToUtf8(raw);
    (void)GsmToLatin1(raw);
    (void)UCS2HexToUTF8(rest);
    (void)CodeValuesToUtf8(Utf8ToCodeValues(rest, kNoLimit));
    ++files;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace common
