// The voice-mail indicator, EMS text, ring-tone and picture kinds: the
// table of indications, the markup converter's elements, segments and
// character boundaries, and the short-message forms of ring tones and
// pictures.
#include <gtest/gtest.h>

#include <string>

#include "common/strings/strings.h"
#include "common/text/gsm7.h"
#include "gateway/submit/web/ems_text.h"
#include "gateway/submit/web/picture_message.h"
#include "gateway/submit/web/ring_tone.h"
#include "gateway/submit/web/ring_tone_forms.h"
#include "gateway/submit/web/voice_mail.h"

namespace gw {
namespace {

// Each row gives an indication kind and a count, with the exact header and coding scheme expected;
// "faxon" shows the kind is matched regardless of case. Without text every segment has empty data
// and a zero protocol identifier, and is binary with identifier and scheme always sent.
TEST(VoiceMailTest, IndicationTable) {
  struct Case {
    const char* kind;
    const char* count;
    const char* udh;
    uint8_t dcs;
  } cases[] = {
      {"EMailOn", "2", "0401020202", 0xCA}, {"faxon", "", "0401020101", 0xC9},
      {"VideoOn", "1", "0401020701", 0xCB}, {"VideoOff", "5", "0401020700", 0xC3},
      {"Yes", "3", "0401020003", 0xC8},     {"No", "3", "0401020000", 0xC0},
      {"Yes", "300", "04010200FF", 0xC8},   {"Yes", "0", "0401020001", 0xC8},
  };
  // The last two rows pin the count edges: 300 is expected as FF in the last header octet, and 0
  // as 01.
  for (const Case& c : cases) {
    const MessageSegment s = VoiceMailSegment(c.kind, c.count, "");
    EXPECT_EQ(s.udh, c.udh) << c.kind << " " << c.count;
    EXPECT_EQ(s.dcs, c.dcs) << c.kind;
    EXPECT_EQ(s.data, "");
    EXPECT_EQ(s.pid, 0);
    EXPECT_TRUE(s.binary);
    EXPECT_TRUE(s.always_pid_dcs);
  }
}

TEST(VoiceMailTest, TextGoesPackedOrAsUcs2) {
  // Adding text changes the fax scheme from C9 to D9. The text is packed as septets after the
  // five-octet header, which is the second argument of the pack and unpack calls.
  const MessageSegment fax = VoiceMailSegment("FaxOn", "", "Fax waiting");
  EXPECT_EQ(fax.dcs, 0xD9);
  EXPECT_EQ(fax.data, common::PackSeptetsHex(common::Utf8ToGsm("Fax waiting"), 5));
  EXPECT_EQ(common::UnpackSeptetsHex(fax.data, 5), "Fax waiting");

  std::string cyrillic;
  // Seventy two-byte Cyrillic characters force UCS-2. The expected data is 60 characters of four
  // hex digits each, so the text is cut, and the first character is 0416.
  for (int i = 0; i < 70; ++i) cyrillic += "\xD0\x96";  // U+0416
  const MessageSegment wide = VoiceMailSegment("Yes", "", cyrillic);
  EXPECT_EQ(wide.dcs, 0xE8);
  EXPECT_EQ(wide.data.size(), 60u * 4);
  EXPECT_EQ(wide.data.substr(0, 4), "0416");

  const MessageSegment long_text = VoiceMailSegment("Yes", "", std::string(200, 'a'));
  // Two hundred GSM characters come back as 140 septets, so long packed text is cut too.
  EXPECT_EQ(common::UnpackSeptets(long_text.data, 1000, 5).size(), 140u);
}

// The fixed reference 0x42 makes the concatenation headers in the expected strings predictable;
// bits16 selects the 16-bit reference form.
EmsSettings Ems(bool bits16 = false) {
  EmsSettings settings;
  settings.reference = 0x42;
  settings.concat_ref_16bit = bits16;
  return settings;
}

TEST(EmsTextTest, ElementsOfOneSegment) {
  struct Case {
    const char* markup;
    const char* udh;  // "" : plain text, not binary
    const char* text;
  } cases[] = {
      {"x<i>yz</i>", "050A03010220", "xyz"},
      {"a<b>b</b>c", "050A03010110", "abc"},
      {"<b></b>x", "", "x"},
      {"<sound=ding>hi", "040B020002", "hi"},
      {"<animation=\"wink\">:)", "040D020006", ":)"},
      {"<sound=nothing>hi", "", "hi"},
      {"<color=red>r</color>k", "0C0A040001000A0A0401010000", "rk"},
      {"<color=red>a<colour=blue>b</color>c",
       "120A040001000A0A040101000E0A0402010000", "abc"},
      {"<big>B<small>s</small></big>", "0A0A030001040A03010108", "Bs"},
      {"<unknown tag>plain", "", "plain"},
  };
  // An empty expected header means the markup produced no element, so the segment must be plain,
  // unpacked text. Otherwise the text is unpacked past the header, whose octet count is half its
  // hex length.
  for (const Case& c : cases) {
    const SegmentedMessage out = ConvertEmsText(c.markup, Ems());
    ASSERT_EQ(out.segments.size(), 1u) << c.markup;
    const MessageSegment& s = out.segments[0];
    EXPECT_EQ(s.udh, c.udh) << c.markup;
    if (*c.udh == 0) {
      EXPECT_FALSE(s.binary) << c.markup;
      EXPECT_EQ(s.data, c.text) << c.markup;
    } else {
      EXPECT_TRUE(s.binary) << c.markup;
      EXPECT_EQ(common::UnpackSeptetsHex(s.data, s.udh.size() / 2), c.text) << c.markup;
    }
  }
  // The log kind is checked once, on the plainest input.
  EXPECT_STREQ(ConvertEmsText("x", Ems()).user_log_kind, "EMSTText");
}

TEST(EmsTextTest, LongTextIsConcatenatedWithFormattingReopened) {
  // Four hundred bold characters cannot fit one segment, so the bold element must be repeated in
  // every segment.
  const std::string text = "<b>" + std::string(400, 'a') + "</b>";
  const SegmentedMessage out = ConvertEmsText(text, Ems());
  ASSERT_GE(out.segments.size(), 3u);
  size_t total = 0;
  for (size_t n = 0; n < out.segments.size(); ++n) {
    const MessageSegment& s = out.segments[n];
    char concat[16];
    // The concatenation element follows the header length octet: reference 42, the segment count,
    // then this segment's number counted from 1.
    std::snprintf(concat, sizeof concat, "0003%02X%02X%02X", 0x42,
                  static_cast<unsigned>(out.segments.size()), static_cast<unsigned>(n + 1));
    EXPECT_EQ(s.udh.substr(2, 10), concat);
    EXPECT_EQ(s.udh.substr(12, 4), "0A03") << n;
    EXPECT_EQ(s.udh.substr(16, 2), "00") << n;  // reopened at position 0
    const std::string septets = common::UnpackSeptetsHex(s.data, s.udh.size() / 2);
    // The formatting element's length octet must equal the septets this segment carries, so bold
    // covers exactly this segment's share.
    EXPECT_EQ(s.udh.substr(18, 2), [&] {
      char len[4];
      std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(septets.size()));
      return std::string(len);
    }()) << n;
    // Header octets plus packed septets, rounded up, must fit in 140 octets. For example, 125
    // septets take (875 + 7) / 8 = 110 octets.
    EXPECT_LE(s.udh.size() / 2 + (septets.size() * 7 + 7) / 8, 140u);
    total += septets.size();
  }
  EXPECT_EQ(total, 400u);

  // Five thousand characters would need more segments than are allowed, so the output stops at
  // kMaxEmsSegments.
  const SegmentedMessage capped = ConvertEmsText(std::string(5000, 'z'), Ems());
  EXPECT_EQ(capped.segments.size(), kMaxEmsSegments);
}

TEST(EmsTextTest, CharactersAreNeverCut) {
  // Extension characters count two septets and stay whole.
  const SegmentedMessage gsm = ConvertEmsText("<b>" + std::string(400, '{') + "</b>", Ems());
  size_t total = 0;
  for (const MessageSegment& s : gsm.segments) {
    const common::Septets septets = common::UnpackSeptets(s.data, 1000, s.udh.size() / 2);
    ASSERT_FALSE(septets.empty());
    // A trailing escape septet would mean an extension character was split across segments. The
    // 400 characters must total 800 septets.
    EXPECT_NE(septets.back(), common::kGsmEscape);
    total += septets.size();
  }
  EXPECT_EQ(total, 800u);

  // Beyond U+FFFF: a surrogate pair in UCS-2 mode.
  const SegmentedMessage wide = ConvertEmsText("<i>\xF0\x9F\x98\x80</i>", Ems());
  ASSERT_EQ(wide.segments.size(), 1u);
  EXPECT_TRUE(wide.ucs2);
  EXPECT_EQ(wide.segments[0].dcs, 0x08);
  // U+1F600 is written as the surrogate pair D83D DE00, and the scheme switches to UCS-2 (08).
  EXPECT_EQ(wide.segments[0].data, "D83DDE00");
  EXPECT_EQ(wide.segments[0].udh, "050A03000220");
}

// Split settings with the same fixed reference as Ems.
SmartMessageSplit Split(bool bits16 = false) {
  SmartMessageSplit split;
  split.reference = 0x42;
  split.concat_ref_16bit = bits16;
  return split;
}

// These octet counts sit on the boundaries. 133 octets fit one segment beside its 7-octet header
// (266 hex). From 134 on, each segment carries 128 octets beside a 12-octet header, so 134 leaves
// 6 octets (12 hex) for the second, 768 fills six exactly, and 769 is refused.
TEST(RingToneForms, NokiaBinarySegments) {
  struct Case {
    size_t octets;
    bool bits16;
    size_t segments;  // 0: refused
    const char* first_udh;
    size_t last_hex;
  } cases[] = {
      {133, false, 1, "06050415811581", 266},
      {134, false, 2, "0B0504158115810003420201", 12},
      {134, true, 2, "0C050415811581080400420201", 16},
      {768, false, 6, "0B0504158115810003420601", 256},
      {769, false, 0, "", 0},
  };
  for (const Case& c : cases) {
    std::vector<MessageSegment> out;
    // The input is hex, two characters per octet. A refusal returns false and gives no segments.
    EXPECT_EQ(NokiaBinarySegments(std::string(2 * c.octets, 'A'), Split(c.bits16), out),
              c.segments != 0)
        << c.octets;
    ASSERT_EQ(out.size(), c.segments) << c.octets;
    if (c.segments == 0) continue;
    EXPECT_EQ(out[0].udh, c.first_udh);
    EXPECT_EQ(out.back().data.size(), c.last_hex);
    EXPECT_EQ(out[0].dcs, 0xF5);
    EXPECT_TRUE(out[0].binary && out[0].always_pid_dcs);
  }
}

TEST(RingToneForms, NokiaTextSegments) {
  struct Case {
    size_t length;
    size_t segments;  // 0: refused
  } cases[] = {{129, 1}, {130, 2}, {235, 2}, {236, 2}, {237, 3}, {708, 6}, {709, 0}};
  for (const Case& c : cases) {
    std::vector<MessageSegment> out;
    const std::string tone(c.length, 'B');
    EXPECT_EQ(NokiaTextSegments(tone, Split(), out), c.segments != 0) << c.length;
    ASSERT_EQ(out.size(), c.segments) << c.length;
    std::string joined;
    for (size_t n = 0; n < out.size(); ++n) {
      const std::string& data = out[n].data;
      EXPECT_FALSE(out[n].binary);
      if (c.segments == 1) {
        EXPECT_EQ(data.substr(0, 11), "//SCKL1581 ");
        joined += data.substr(11);
      } else {
        char head[32];
        // The split prefix adds reference 42, the count and the number to the single-segment
        // prefix.
        std::snprintf(head, sizeof head, "//SCKL1581158142%02X%02X ",
                      static_cast<unsigned>(c.segments), static_cast<unsigned>(n + 1));
        EXPECT_EQ(data.substr(0, 21), head);
        EXPECT_GT(data.size(), 21u) << c.length << " segment " << n + 1;
        EXPECT_LE(data.size(), 139u);
        joined += data.substr(21);
      }
    }
    if (c.segments != 0) {
      // With the prefixes stripped, the segments must give back the whole tone in order, with
      // nothing lost at the cuts.
      EXPECT_EQ(joined, tone);
    }
  }
}

// A minimal iMelody with a name, a beat and one short notes line.
const char kBeep[] =
    "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:Beep\r\nBEAT:120\r\n"
    "MELODY:c2d2e2\r\nEND:IMELODY\r\n";

TEST(RingToneForms, EmsSoundOfOneMessage) {
  std::string name;
  EXPECT_EQ(DetectRingToneFormat(kBeep, name), RingToneFormat::kIMelody);
  // The suggested file name comes from the NAME line.
  EXPECT_EQ(name, "Beep.midi");
  IMelodyParts parts;
  ASSERT_TRUE(SplitIMelody(kBeep, false, parts));
  EXPECT_EQ(parts.notes, "c2d2e2");
  // The notes line keeps its end: handsets read iMelody by lines.
  EXPECT_EQ(parts.tail, "\r\nEND:IMELODY\r\n");
  // Segments after the first repeat only the begin, version and format lines before MELODY:.
  EXPECT_EQ(parts.later_head, "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nMELODY:");
  std::vector<MessageSegment> out;
  ASSERT_EQ(EmsSoundSegments(parts, Split(), out), EmsSoundStatus::Ok);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].udh.substr(0, 14), "570C5500424547");
  // One segment whose header is 88 octets (4 plus 84), with no data.
  EXPECT_EQ(out[0].udh.size(), 2u * (4 + 84));
  EXPECT_EQ(out[0].data, "");

  // A notes line ended by LF alone, and a last line without its end, give
  // the same lines.
  for (const char* ending : {"MELODY:c2d2e2\nEND:IMELODY\r\n", "MELODY:c2d2e2\r\nEND:IMELODY",
                             "MELODY: c2d2e2\r\nEND:IMELODY\r\n"}) {
    ASSERT_TRUE(SplitIMelody(ending, false, parts)) << ending;
    EXPECT_EQ(parts.head + parts.notes + parts.tail, "MELODY:c2d2e2\r\nEND:IMELODY\r\n");
  }
  // A bare notes line gets a CRLF end and no END line.
  for (const char* bare : {"MELODY:c2d2e2", "MELODY:c2d2e2\r\n"}) {
    ASSERT_TRUE(SplitIMelody(bare, false, parts)) << bare;
    EXPECT_EQ(parts.head + parts.notes + parts.tail, "MELODY:c2d2e2\r\n");
  }
  // With the second argument true, only the notes line of kBeep is kept, as for a bare line.
  ASSERT_TRUE(SplitIMelody(kBeep, true, parts));
  EXPECT_EQ(parts.head + parts.notes + parts.tail, "MELODY:c2d2e2\r\n");
}

TEST(RingToneForms, EmsSoundSegmentsAndRefusals) {
  IMelodyParts parts;
  // The six notes are replaced by 200 copies of c.
  ASSERT_TRUE(SplitIMelody(std::string(kBeep).replace(std::string(kBeep).find("c2d2e2"), 6,
                                                      std::string(200, 'c')),
                           false, parts));
  std::vector<MessageSegment> out;
  ASSERT_EQ(EmsSoundSegments(parts, Split(), out), EmsSoundStatus::Ok);
  // First share 128 - 63 - 15 = 50 notes, later ones 131 - 52 - 15 = 64:
  // four segments, each header filling its 140 octets but the last, each
  // element ending its notes line before "END:IMELODY".
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].udh.substr(0, 24), "8B00034204011301040C8100");
  EXPECT_EQ(out[1].udh.substr(0, 18), "8B00034204020C8400");
  size_t notes = 0;
  for (const MessageSegment& s : out) {
    EXPECT_LE(s.udh.size() / 2, 140u);
    EXPECT_EQ(s.udh.substr(s.udh.size() - 32), common::HexOfBytes("c\r\nEND:IMELODY\r\n"));
    const std::string udh = s.udh;
    // Each 63 octet (the hex of c) is counted across the headers, and the total must equal the 200
    // notes fed in.
    for (size_t i = 0; i + 1 < udh.size(); i += 2) notes += udh.substr(i, 2) == "63";
  }
  EXPECT_EQ(notes, 200u);

  // The refusals reuse the parsed parts with oversized pieces. A head of 100 and a tail of 21 are
  // too long for the first segment; a head of 100 and a tail of 20 pass that check.
  IMelodyParts huge = parts;
  huge.head = std::string(100, 'h');
  huge.tail = std::string(21, 't');
  EXPECT_EQ(EmsSoundSegments(huge, Split(), out), EmsSoundStatus::HeadTooLong);
  huge.tail = std::string(20, 't');
  huge.later_head = std::string(120, 'l');  // no room for notes after the first
  EXPECT_EQ(EmsSoundSegments(huge, Split(), out), EmsSoundStatus::TooLarge);
  huge.later_head = "MELODY:";
  huge.notes = std::string(2000, 'c');
  // Two thousand notes need more segments than are allowed.
  EXPECT_EQ(EmsSoundSegments(huge, Split(), out), EmsSoundStatus::TooLarge);
}

TEST(RingToneForms, FormatRecognition) {
  std::string name;
  // An RTTTL name is the text before the first colon, and the settings part may be blank, as the
  // next case shows.
  EXPECT_EQ(DetectRingToneFormat("Beep:d=4,o=5,b=120:c,e,g", name), RingToneFormat::kRtttl);
  EXPECT_EQ(name, "Beep.midi");
  EXPECT_EQ(DetectRingToneFormat("Tune:  :c,e", name), RingToneFormat::kRtttl);
  // The eight bytes are passed with their length because the zeros would end a C string.
  EXPECT_EQ(DetectRingToneFormat(std::string("MThd\0\0\0\6", 8), name), RingToneFormat::kMidi);
  EXPECT_EQ(DetectRingToneFormat("hello", name), RingToneFormat::kUnknown);
  EXPECT_EQ(RingToneOutputOf("nokiasckl"), RingToneOutput::kNokiaText);
  EXPECT_EQ(RingToneOutputOf("Nokia"), RingToneOutput::kNokia);
  EXPECT_EQ(RingToneOutputOf("EMSShort"), RingToneOutput::kEmsShort);
  EXPECT_EQ(RingToneOutputOf("ems"), RingToneOutput::kEms);
  // Output names match regardless of case, and an empty name means MIDI.
  EXPECT_EQ(RingToneOutputOf(""), RingToneOutput::kMidi);
}

// An OTA bitmap of width x height whose byte at (row, column) is the
// column number, so strips show which columns they carry.
std::string Otb(uint32_t width, uint32_t height) {
  // The four header bytes are a zero, the width and the height each cast to one byte, and a one.
  // Each row then has width / 8 bytes.
  std::string otb = {'\0', static_cast<char>(width), static_cast<char>(height), '\1'};
  for (uint32_t row = 0; row < height; ++row) {
    for (uint32_t column = 0; column < width / 8; ++column) otb += static_cast<char>(column);
  }
  return otb;
}

TEST(PictureForms, EmsVariablePictures) {
  SmartMessageSplit split;
  split.reference = 0x42;
  std::vector<MessageSegment> out;
  // A null return means success. A 16 x 8 picture gives 16 bytes, which appear in the expected
  // header as columns 00 01 once per row.
  ASSERT_EQ(EmsPictureSegments(Otb(16, 8), 16, 8, "", split, out), nullptr);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].udh, "151213000208" + std::string("0001") + "0001000100010001000100010001");
  EXPECT_EQ(out[0].dcs, 0xF5);

  // 64 x 32: 256 bytes in strips of 126 / 32 = 3 columns, then 129 / 32 = 4.
  ASSERT_EQ(EmsPictureSegments(Otb(64, 32), 64, 32, "", split, out), nullptr);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].udh.substr(0, 28), "6D00034203011301031263000320");
  EXPECT_EQ(out[1].udh.substr(0, 22), "8A00034203021283000420");
  EXPECT_EQ(out[1].udh.substr(22, 8), "03040506");
  EXPECT_EQ(out[2].udh.substr(12, 10), "1223000120");  // the last column alone

  // Text: packed behind the header in the first segment only.
  ASSERT_EQ(EmsPictureSegments(Otb(16, 8), 16, 8, "Hi", split, out), nullptr);
  // With GSM text the scheme becomes 00 and the text is unpacked past the header. Non-GSM text
  // switches to UCS-2 (08), giving 0416.
  EXPECT_EQ(out[0].dcs, 0x00);
  EXPECT_EQ(common::UnpackSeptetsHex(out[0].data, out[0].udh.size() / 2), "Hi");
  ASSERT_EQ(EmsPictureSegments(Otb(16, 8), 16, 8, "\xD0\x96", split, out), nullptr);
  EXPECT_EQ(out[0].dcs, 0x08);
  EXPECT_EQ(out[0].data, "0416");

  struct Refusal {
    bool bits16;
    uint32_t width, height;
    std::string otb;
    std::string text;
    const char* error;
  } refusals[] = {
      {false, 16, 8, Otb(16, 8).substr(0, 10), "", "Picture conversion failed - size error"},
      {false, 16, 100, Otb(16, 100), std::string(30, 'a'),
       "Picture is too large (wide) for selected output format with included text"},
      {true, 16, 126, Otb(16, 126), "", "Picture is too large (wide) for selected output format"},
      {false, 256, 64, Otb(256, 64).substr(0, 4) + std::string(32 * 64, 'x'), "",
       "Picture is too large for selected output format"},
  };
  // Each refusal returns its own message: a truncated bitmap, a tall picture with text, a 16-bit
  // reference, and a picture 256 wide.
  for (const Refusal& r : refusals) {
    std::string otb = r.otb;
    // A width of 256 does not fit the one-byte header that Otb writes, so those four bytes are
    // replaced by six zero bytes before the rows.
    if (r.width > 255) otb = std::string(6, '\0') + otb.substr(4);
    SmartMessageSplit s16 = split;
    s16.concat_ref_16bit = r.bits16;
    const char* error = EmsPictureSegments(otb, r.width, r.height, r.text, s16, out);
    ASSERT_NE(error, nullptr) << r.width << "x" << r.height;
    EXPECT_STREQ(error, r.error);
  }
}

TEST(PictureForms, NokiaBodyAndImageTypes) {
  const std::string otb = Otb(16, 8);
  // Only the opening bytes of the body are compared: with text, without text and with UCS-2 text.
  EXPECT_EQ(common::HexOfBytes(NokiaPictureBody("Hi", otb)).substr(0, 18), "300000024869020014");
  EXPECT_EQ(common::HexOfBytes(NokiaPictureBody("", otb)).substr(0, 14), "30000000020014");
  EXPECT_EQ(common::HexOfBytes(NokiaPictureBody("\xD0\x96", otb)).substr(0, 16), "3001000204160200");
  // Image types are told by their leading magic bytes; anything else is kNone.
  EXPECT_EQ(DetectImageType("\x89PNG\r\n"), ImageType::kPng);
  EXPECT_EQ(DetectImageType("GIF89a"), ImageType::kGif);
  EXPECT_EQ(DetectImageType("\xFF\xD8\xFF\xE0"), ImageType::kJpeg);
  EXPECT_EQ(DetectImageType("BM"), ImageType::kBmp);
  EXPECT_EQ(DetectImageType("text"), ImageType::kNone);
}

}  // namespace
}  // namespace gw
