// The voice-mail indicator and EMS text kinds: the table of indications,
// the markup converter's elements, segments and character boundaries.
#include <gtest/gtest.h>

#include <string>

#include "common/gsm7.h"
#include "gateway/submit/web/ems_text.h"
#include "gateway/submit/web/voice_mail.h"

namespace gw {
namespace {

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
  const MessageSegment fax = VoiceMailSegment("FaxOn", "", "Fax waiting");
  EXPECT_EQ(fax.dcs, 0xD9);
  EXPECT_EQ(fax.data, common::PackSeptetsHex(common::Utf8ToGsm("Fax waiting"), 5));
  EXPECT_EQ(common::UnpackSeptetsHex(fax.data, 5), "Fax waiting");

  std::string cyrillic;
  for (int i = 0; i < 70; ++i) cyrillic += "\xD0\x96";  // U+0416
  const MessageSegment wide = VoiceMailSegment("Yes", "", cyrillic);
  EXPECT_EQ(wide.dcs, 0xE8);
  EXPECT_EQ(wide.data.size(), 60u * 4);
  EXPECT_EQ(wide.data.substr(0, 4), "0416");

  const MessageSegment long_text = VoiceMailSegment("Yes", "", std::string(200, 'a'));
  EXPECT_EQ(common::UnpackSeptets(long_text.data, 1000, 5).size(), 140u);
}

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
  EXPECT_STREQ(ConvertEmsText("x", Ems()).user_log_kind, "EMSTText");
}

TEST(EmsTextTest, LongTextIsConcatenatedWithFormattingReopened) {
  const std::string text = "<b>" + std::string(400, 'a') + "</b>";
  const SegmentedMessage out = ConvertEmsText(text, Ems());
  ASSERT_GE(out.segments.size(), 3u);
  size_t total = 0;
  for (size_t n = 0; n < out.segments.size(); ++n) {
    const MessageSegment& s = out.segments[n];
    char concat[16];
    std::snprintf(concat, sizeof concat, "0003%02X%02X%02X", 0x42,
                  static_cast<unsigned>(out.segments.size()), static_cast<unsigned>(n + 1));
    EXPECT_EQ(s.udh.substr(2, 10), concat);
    EXPECT_EQ(s.udh.substr(12, 4), "0A03") << n;
    EXPECT_EQ(s.udh.substr(16, 2), "00") << n;  // reopened at position 0
    const std::string septets = common::UnpackSeptetsHex(s.data, s.udh.size() / 2);
    EXPECT_EQ(s.udh.substr(18, 2), [&] {
      char len[4];
      std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(septets.size()));
      return std::string(len);
    }()) << n;
    EXPECT_LE(s.udh.size() / 2 + (septets.size() * 7 + 7) / 8, 140u);
    total += septets.size();
  }
  EXPECT_EQ(total, 400u);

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
    EXPECT_NE(septets.back(), common::kGsmEscape);
    total += septets.size();
  }
  EXPECT_EQ(total, 800u);

  // Beyond U+FFFF: a surrogate pair in UCS-2 mode.
  const SegmentedMessage wide = ConvertEmsText("<i>\xF0\x9F\x98\x80</i>", Ems());
  ASSERT_EQ(wide.segments.size(), 1u);
  EXPECT_TRUE(wide.ucs2);
  EXPECT_EQ(wide.segments[0].dcs, 0x08);
  EXPECT_EQ(wide.segments[0].data, "D83DDE00");
  EXPECT_EQ(wide.segments[0].udh, "050A03000220");
}

}  // namespace
}  // namespace gw
