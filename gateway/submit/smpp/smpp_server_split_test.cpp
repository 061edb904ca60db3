// Tests of the split of long messages submitted to the SMPP server.
#include "gateway/submit/smpp/smpp_server_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/gsm7.h"

namespace gw {
namespace {

// Upper-case hex, two digits per octet: {0x0A, 0xFF} gives "0AFF".
std::string HexOf(const std::vector<uint8_t>& octets) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t o : octets) {
    out += kDigits[o >> 4];
    out += kDigits[o & 15];
  }
  return out;
}

// count copies of octet as hex, 2 × count characters.
std::string RepeatHex(uint8_t octet, size_t count) {
  return HexOf(std::vector<uint8_t>(count, octet));
}

// The septets of every segment joined, each unpacked behind its own header.
common::Septets JoinedSeptets(const std::vector<ServerMessagePart>& parts) {
  common::Septets all;
  for (const ServerMessagePart& p : parts) {
    // udh.size() / 2 is the header's octet count, so unpacking starts at the septet boundary after
    // the header and its fill bits.
    common::Septets s = common::UnpackSeptets(p.data, 1000, p.udh.size() / 2);
    all.insert(all.end(), s.begin(), s.end());
  }
  return all;
}

TEST(SmppServerSplit, LongTextBecomesPackedSegmentsWithTheRightSizes) {
  // 300 septets. Behind a 6-octet header each segment holds 153 (153 + 147). Behind a 7-octet
  // header each holds 152 (152 + 148).
  const std::string text(300, 'a');
  struct Case {
    const char* name;
    ServerSplitSettings settings;
    std::vector<size_t> septets;  // per segment, as the handset counts them
    const char* first_udh;
  };
  // The alternative case keeps 153 per segment but spends one septet of each on the CR: 152 + 148
  // letters in 153 + 149 septets. In "both", the 16-bit reference rules out the CR, so it matches
  // "16-bit".
  const Case cases[] = {
      {"8-bit", {}, {153, 147}, "0500037A0201"},
      {"16-bit", {true, false, 0}, {152, 148}, "060804007A0201"},
      {"alternative", {false, true, 0}, {153, 149}, "0500037A0201"},  // a CR first
      {"both", {true, true, 0}, {152, 148}, "060804007A0201"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ServerMessagePart> out;
    ASSERT_EQ(SplitServerMessage({"", text, 0, false}, 0x7A, c.settings, out),
              ServerSplitResult::Split);
    ASSERT_EQ(out.size(), c.septets.size());
    // The first header carries the reference 0x7A given below, count 02 and number 01.
    EXPECT_EQ(out[0].udh, c.first_udh);
    for (size_t n = 0; n < out.size(); ++n) {
      EXPECT_TRUE(out[n].binary);
      EXPECT_EQ(out[n].dcs, 0);
      const common::Septets s = common::UnpackSeptets(out[n].data, 1000, out[n].udh.size() / 2);
      EXPECT_EQ(s.size(), c.septets[n]);
      EXPECT_LE(out[n].udh.size() + out[n].data.size(), kServerMaxHexPerSms);
    }
    // With the CR in place, the joined septets no longer equal the text. Only the first septet of
    // the second segment is checked, read behind its 6 header octets.
    const bool alternative = c.settings.alt_long_text && !c.settings.concat_ref_16bit;
    if (alternative) {
      EXPECT_EQ(common::UnpackSeptets(out[1].data, 1, 6)[0], 0x0D);
    } else {
      EXPECT_EQ(common::GsmToUtf8(JoinedSeptets(out)), text);
    }
  }
}

TEST(SmppServerSplit, TextCodingOfSegments) {
  // 161 septets, one past the 160 that fit in one message, so every case splits.
  const std::string text(161, 'x');
  struct Case {
    uint8_t dcs;
    uint8_t long_text_dcs;
    uint8_t expected;
  };
  const Case cases[] = {
      {0x00, 0x00, 0x00},
      {0x00, 0xF0, 0xF0},  // LongTextDCS for the plain coding
      {0xF1, 0x00, 0xF1},  // a GSM coding group stays
      {0x03, 0x00, 0x00},  // Latin 1 text is now packed septets
      {0x00, 0x08, 0x00},  // a LongTextDCS that is not GSM would garble the septets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dcs);
    std::vector<ServerMessagePart> out;
    ServerSplitSettings settings;
    settings.long_text_dcs = c.long_text_dcs;
    ASSERT_EQ(SplitServerMessage({"", text, c.dcs, false}, 1, settings, out),
              ServerSplitResult::Split);
    EXPECT_EQ(out[0].dcs, c.expected);
  }
}

TEST(SmppServerSplit, EscapePairsStayWholeAndShortTextIsLeftAlone) {
  std::vector<ServerMessagePart> out;
  // 152 letters, then the euro sign (escape and code): 154 septets.
  const std::string text = std::string(152, 'a') + "\xE2\x82\xAC" + std::string(10, 'b');
  ASSERT_EQ(SplitServerMessage({"", text, 0, false}, 1, {}, out), ServerSplitResult::Split);
  EXPECT_EQ(common::UnpackSeptets(out[0].data, 1000, 6).size(), 152u);
  EXPECT_EQ(common::GsmToUtf8(JoinedSeptets(out)), text);

  // Exactly 160 septets need no split. out, reused, is cleared and holds the original text part,
  // still not binary.
  ASSERT_EQ(SplitServerMessage({"", std::string(160, 'a'), 0, false}, 1, {}, out),
            ServerSplitResult::Unchanged);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].binary);
}

TEST(SmppServerSplit, BinaryDataIsCutBehindTheNewHeader) {
  struct Case {
    const char* name;
    std::string udh;
    uint8_t dcs;
    size_t octets;
    bool bits16;
    std::vector<size_t> hex_per_segment;
    const char* first_udh;
  };
  // A 6-octet header leaves 134 data octets (268 hex), so 300 = 134 + 134 + 32 gives 268, 268, 64.
  // The kept port element makes a 12-octet header with 128 octets: 256, 256, 88. A 7-octet header
  // leaves 133 octets, cut to 132 for whole UCS-2 characters: 264, then 136.
  const Case cases[] = {
      {"8-bit data", "", 0x04, 300, false, {268, 268, 64}, "050003090301"},
      {"ports kept", "0605040B8423F0", 0xF5, 300, false, {256, 256, 88},
       "0B000309030105040B8423F0"},
      {"UCS-2, 16-bit", "", 0x08, 200, true, {264, 136}, "06080400090201"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSplitSettings settings;
    settings.concat_ref_16bit = c.bits16;
    std::vector<ServerMessagePart> out;
    ASSERT_EQ(SplitServerMessage({c.udh, RepeatHex(0x41, c.octets), c.dcs, true}, 9, settings,
                                 out),
              ServerSplitResult::Split);
    ASSERT_EQ(out.size(), c.hex_per_segment.size());
    std::string joined;
    for (size_t n = 0; n < out.size(); ++n) {
      EXPECT_EQ(out[n].data.size(), c.hex_per_segment[n]);
      EXPECT_LE(out[n].udh.size() + out[n].data.size(), kServerMaxHexPerSms);
      // The client's dcs goes through unchanged; binary data is never recoded.
      EXPECT_EQ(out[n].dcs, c.dcs);
      joined += out[n].data;
    }
    // Concatenated segment data must give back the original octets, with none lost or repeated.
    EXPECT_EQ(joined, RepeatHex(0x41, c.octets));
    EXPECT_EQ(out[0].udh, c.first_udh);
  }
}

TEST(SmppServerSplit, Ucs2SurrogatePairIsNotCut) {
  // 67 UCS-2 characters fit behind a 6-octet header; the 67th is the first
  // half of a surrogate pair.
  std::string data;
  for (int i = 0; i < 67; ++i) data += "0041";
  // The 67th character (hex offset 264) becomes a high surrogate, and the low half follows it.
  data.replace(66 * 4, 4, "D83D");
  data += "DE00";
  for (int i = 0; i < 10; ++i) data += "0042";
  std::vector<ServerMessagePart> out;
  ASSERT_EQ(SplitServerMessage({"", data, 0x08, true}, 1, {}, out), ServerSplitResult::Split);
  ASSERT_EQ(out.size(), 2u);
  // 264 hex digits are 66 characters: the cut falls before the pair instead of between its halves.
  EXPECT_EQ(out[0].data.size(), 66u * 4);
  EXPECT_EQ(out[1].data.substr(0, 8), "D83DDE00");
}

TEST(SmppServerSplit, PackedSeptetsAreRepackedForTheNewHeader) {
  // 200 septets packed behind a 7-octet port header (no fill bits).
  common::Septets septets;
  for (int i = 0; i < 200; ++i) septets.push_back(static_cast<uint8_t>('A' + i % 26));
  const std::string udh = "0605040B8423F0";
  std::vector<ServerMessagePart> out;
  // PackSeptetsHex packs behind 7 octets, the original header's size. The split must unpack from
  // there.
  ASSERT_EQ(SplitServerMessage({udh, common::PackSeptetsHex(septets, 7), 0x00, true}, 3, {}, out),
            ServerSplitResult::Split);
  ASSERT_EQ(out.size(), 2u);
  // 12 header octets take 14 septets: 146 remain per segment.
  EXPECT_EQ(common::UnpackSeptets(out[0].data, 1000, 12).size(), 146u);
  // The second segment holds the remaining 54 septets. Joining both returns the exact 200.
  EXPECT_EQ(JoinedSeptets(out), septets);
}

TEST(SmppServerSplit, RefusalsAndMessagesLeftAsTheyAre) {
  struct Case {
    const char* name;
    ServerMessagePart message;
    ServerSplitResult expected;
  };
  // Elements other than concatenation that fill the header: 134 octets.
  const std::string big_header = "86" + std::string("0A84") + RepeatHex(0, 132);
  // 134 octets per segment behind a 6-octet header, so 134 × 255 + 1 needs 256 segments, one more
  // than a header counts. Text is capped at 100 segments of 153. UCS-2 counts as text: 134 × 100 +
  // 2 octets need 101. "05000301" claims 5 octets but has 3. A concatenated header is left
  // unchanged despite its 200 octets.
  const Case cases[] = {
      {"no room for data", {big_header, RepeatHex(1, 10), 0x04, true},
       ServerSplitResult::NoRoomForData},
      {"256 binary segments", {"", RepeatHex(1, 134 * 255 + 1), 0x04, true},
       ServerSplitResult::TooManySegments},
      {"255 binary segments", {"", RepeatHex(1, 134 * 255), 0x04, true},
       ServerSplitResult::Split},
      {"256 text segments", {"", std::string(153 * 255 + 1, 'a'), 0x00, false},
       ServerSplitResult::TooManySegments},
      {"101 text segments", {"", std::string(153 * 100 + 1, 'a'), 0x00, false},
       ServerSplitResult::TooManySegments},
      {"100 text segments", {"", std::string(153 * 100, 'a'), 0x00, false},
       ServerSplitResult::Split},
      {"101 UCS-2 segments", {"", RepeatHex(1, 134 * 100 + 2), 0x08, true},
       ServerSplitResult::TooManySegments},
      {"element past the header", {"05000301", RepeatHex(1, 200), 0x04, true},
       ServerSplitResult::BadHeader},
      {"a segment already", {"050003010201", RepeatHex(1, 200), 0x04, true},
       ServerSplitResult::Unchanged},
      {"fits one message", {"", RepeatHex(1, 140), 0x04, true}, ServerSplitResult::Unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ServerMessagePart> out;
    EXPECT_EQ(SplitServerMessage(c.message, 1, {}, out), c.expected);
    // out is empty exactly when the result is a refusal.
    const bool kept = c.expected == ServerSplitResult::Unchanged ||
                      c.expected == ServerSplitResult::Split;
    EXPECT_EQ(out.empty(), !kept);
  }
}

TEST(SmppServerSplit, HeaderReading) {
  struct Case {
    const char* udh;
    bool concatenated;
    uint32_t reference, count, number;
    bool well_formed;
  };
  // An element 00 longer than 3 is still read from its first three octets; one of length 2 is not
  // concatenation. The header cut short is not well formed. An empty header reads as absent and
  // well formed.
  const Case cases[] = {
      {"050003A70302", true, 0xA7, 3, 2, true},
      {"0608041234020A", true, 0x1234, 2, 0x0A, true},
      {"0605040B8423F0", false, 0, 0, 0, true},
      {"0600040A0B0C0D", true, 0x0A, 0x0B, 0x0C, true},  // longer element 00
      {"0400020102", false, 0, 0, 0, true},              // element 00 too short
      {"05000301", false, 0, 0, 0, false},
      {"", false, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.udh);
    const ServerUdhInfo info = ReadServerUdh(c.udh);
    EXPECT_EQ(info.concatenated, c.concatenated);
    EXPECT_EQ(info.reference, c.reference);
    EXPECT_EQ(info.count, c.count);
    EXPECT_EQ(info.number, c.number);
    EXPECT_EQ(info.well_formed, c.well_formed);
  }
}

}  // namespace
}  // namespace gw
