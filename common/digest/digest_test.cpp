// Tests of MD5 and base64, judged by Python's hashlib and base64 modules.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/digest/base64.h"
#include "common/digest/md5.h"
#include "common/python_oracle_test.h"

namespace common {
namespace {

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Inputs around every block and padding boundary, and all byte values.
std::vector<std::string> SampleInputs() {
  std::vector<std::string> inputs = {"", "a", "abc", "message digest",
                                     "12345678901234567890123456789012345678901234567890123456789012345678901234567890"};
  for (size_t n : {55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 37 + n) & 0xFF));
    inputs.push_back(s);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  inputs.push_back(all);
  return inputs;
}

TEST(Md5, KnownDigests) {
  EXPECT_EQ(MD5HexString(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5HexString("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, AgreesWithHashlibInOneGoAndInPieces) {
  const std::vector<std::string> inputs = SampleInputs();
  std::vector<std::string> args;
  for (const std::string& s : inputs) args.push_back(test::ToHex(s));
  const std::string script =
      "import sys, hashlib\n"
      "for a in sys.argv[1:]: print(hashlib.md5(bytes.fromhex(a)).hexdigest())\n";
  const std::vector<std::string> want = test::SplitLines(test::RunPython(script, args));
  ASSERT_EQ(want.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(MD5HexString(inputs[i]), want[i]) << "input " << i;
    // Fed in uneven pieces, the context must give the same digest.
    for (size_t piece : {1, 7, 63, 64, 65}) {
      MD5Context context;
      MD5Init(context);
      for (size_t at = 0; at < inputs[i].size(); at += piece) {
        MD5Update(context, inputs[i].data() + at, std::min(piece, inputs[i].size() - at));
      }
      uint8_t digest[16];
      MD5Final(digest, context);
      EXPECT_EQ(test::ToHex(std::string_view(reinterpret_cast<char*>(digest), 16)), want[i])
          << "input " << i << " in pieces of " << piece;
    }
  }
}

TEST(Base64, AlphabetAndSmallCases) {
  EXPECT_EQ(Base64EncodeChar(0), 'A');
  EXPECT_EQ(Base64EncodeChar(62), '+');
  EXPECT_EQ(Base64EncodeChar(63), '/');
  EXPECT_EQ(Base64DecodeChar('/'), 63);
  EXPECT_EQ(Base64DecodeChar('='), 255);
  EXPECT_EQ(Base64DecodeChar('-'), 255);

  EXPECT_EQ(Base64EncodeString("abc"), "YWJj");
  EXPECT_EQ(Base64EncodeString("ab"), "YWI=");
  EXPECT_EQ(Base64EncodeString("a"), "YQ==");
  EXPECT_EQ(Base64EncodeString(""), "");

  struct Case {
    const char* text;
    std::string decoded;      // Base64Decode
    std::string decoded_text; // Base64DecodeText
  };
  const Case cases[] = {
      {"YWI=", "ab", "ab"},
      {"YWJj", "abc", "abc"},
      {"YW\r\nJj", "a&", "abc"},  // line breaks count only to the text decoder
      {" Y W J j ", "", "abc"},
      {"YQ==YWJj", "aabc", "aabc"},       // "=" ends a group, not the text
      {"YQ", "a", "a"},                   // a short last group
      {"Y", "", ""},
      {"=YWJ", "", ""},                   // a group starting outside the alphabet gives nothing
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsText(Base64Decode(c.text)), c.decoded) << c.text;
    EXPECT_EQ(AsText(Base64DecodeText(c.text)), c.decoded_text) << c.text;
    EXPECT_EQ(AsText(Base64DecodeBuffer(c.text)), c.decoded_text) << c.text;
  }
  // A NUL ends the text.
  EXPECT_EQ(AsText(Base64DecodeText(std::string_view("YWJj\0YWJj", 9))), "abc");
}

TEST(Base64, AgreesWithPythonBothWays) {
  const std::vector<std::string> inputs = SampleInputs();
  std::vector<std::string> args;
  for (const std::string& s : inputs) args.push_back(test::ToHex(s));
  // Per input: b64encode, and encodebytes (lines of 76 and "\n") as hex.
  const std::string script =
      "import sys, base64\n"
      "for a in sys.argv[1:]:\n"
      "    b = bytes.fromhex(a)\n"
      "    print(base64.b64encode(b).decode(), base64.encodebytes(b).hex())\n";
  const std::vector<std::string> lines = test::SplitLines(test::RunPython(script, args));
  ASSERT_EQ(lines.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const size_t space = lines[i].find(' ');
    const std::string plain = lines[i].substr(0, space);
    const std::string wrapped_hex = lines[i].substr(space + 1);
    std::string wrapped;
    for (size_t k = 0; k + 1 < wrapped_hex.size(); k += 2) {
      wrapped.push_back(static_cast<char>(std::stoi(wrapped_hex.substr(k, 2), nullptr, 16)));
    }
    std::string crlf;
    for (char c : wrapped) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    EXPECT_EQ(Base64EncodeString(inputs[i]), plain) << "input " << i;
    EXPECT_EQ(AsText(Base64Decode(plain)), inputs[i]) << "input " << i;
    EXPECT_EQ(AsText(Base64DecodeText(wrapped)), inputs[i]) << "input " << i;
    EXPECT_EQ(AsText(Base64DecodeText(crlf)), inputs[i]) << "input " << i;
  }
}

// The header's group rule, one character at a time: what the decoders must
// give however they get there.
std::string ReferenceDecode(std::string_view text, bool skip_blanks) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    uint8_t v[4];
    int have = 0;
    while (have < 4) {
      while (skip_blanks && pos < text.size() && text[pos] != '\0' &&
             static_cast<unsigned char>(text[pos]) <= 32) {
        ++pos;
      }
      if (pos >= text.size() || text[pos] == '\0') break;
      v[have++] = Base64DecodeChar(text[pos++]);
    }
    if (have >= 2 && v[0] != 255 && v[1] != 255) {
      out.push_back(static_cast<char>(v[0] << 2 | v[1] >> 4));
      if (have >= 3 && v[2] != 255) {
        out.push_back(static_cast<char>(v[1] << 4 | v[2] >> 2));
        if (have == 4 && v[3] != 255) out.push_back(static_cast<char>(v[2] << 6 | v[3]));
      }
    }
    if (have < 4) return out;
  }
}

TEST(Base64, GroupsOfAlphabetAndOddGroupsMixedFollowTheRule) {
  // Mostly alphabet, with blanks, line ends, "=", NUL and other bytes at
  // random places: whole groups of four alphabet characters and every other
  // kind of group alternate at every offset.
  std::mt19937 random(4242);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string odd = std::string("= \r\n\t\x01\x80\xff-", 9) + std::string(1, '\0');
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 120, 'A');
    for (char& c : text) {
      c = random() % 12 == 0 ? odd[random() % odd.size()] : alphabet[random() % alphabet.size()];
    }
    EXPECT_EQ(AsText(Base64Decode(text)), ReferenceDecode(text, false)) << test::ToHex(text);
    EXPECT_EQ(AsText(Base64DecodeText(text)), ReferenceDecode(text, true)) << test::ToHex(text);
  }
}

TEST(Base64, HostileTextStaysInBounds) {
  // Random bytes, padding and blanks in every position: the decoders read
  // only the text given, and never give more than three bytes a group.
  std::mt19937 random(12345);
  const std::string alphabet = "AZaz09+/= \r\n\t\x01\x80\xff";
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 40, '\0');
    for (char& c : text) {
      c = (random() % 2 == 0) ? alphabet[random() % alphabet.size()]
                              : static_cast<char>(random() % 256);
    }
    const size_t groups = (text.size() + 3) / 4;
    EXPECT_LE(Base64Decode(text).size(), groups * 3);
    EXPECT_LE(Base64DecodeText(text).size(), groups * 3);
  }
}

}  // namespace
}  // namespace common
