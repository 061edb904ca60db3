// The push cut as both programs take it (the gateway's own push tests cover
// the single-segment and 8-bit cases through its wrapper).
#include "common/text/wap_push.h"

#include <gtest/gtest.h>

#include <set>

namespace common {
namespace {

// 600 characters with 254-character slices give three segments, the last of 92.
TEST(SplitPushHex, SixteenBitReferenceSlices) {
  PushSplitSettings settings;
  settings.concat_ref_16bit = true;
  std::vector<PushSegment> segments;
  ASSERT_TRUE(SplitPushHex(std::string(600, 'B'), 0x42, settings, segments));
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].data.size(), 254u);
  EXPECT_EQ(segments[1].data.size(), 254u);
  EXPECT_EQ(segments[2].data.size(), 92u);
  // The header is 0C (12 octets), the port element, then 0804 with reference 0042, count 03 and
  // number 03.
  EXPECT_EQ(segments[2].udh, "0C05040B8423F00804004203" "03");
  // Sent as is: one segment holding the whole push, never cut.
  settings.send_long_as_is = true;
  // send_long_as_is bypasses both the size limit and the slicing. The header is kWapPushUdh
  // because the default ports are used.
  ASSERT_TRUE(SplitPushHex(std::string(3000, 'B'), 0x42, settings, segments));
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].data.size(), 3000u);
  EXPECT_EQ(segments[0].udh, kWapPushUdh);
}

// The start follows the clock, so only +1 steps are checked. 256 further calls must see every
// value once, which includes the wrap from 255 to 0.
TEST(NextTimeId, OneCounterWrapsAfter255) {
  ResetTimeIdForTest();
  std::set<uint8_t> seen;
  uint8_t previous = NextTimeId();
  for (int i = 0; i < 256; ++i) {
    const uint8_t next = NextTimeId();
    EXPECT_EQ(next, static_cast<uint8_t>(previous + 1));
    seen.insert(next);
    previous = next;
  }
  EXPECT_EQ(seen.size(), 256u);
}

TEST(ServiceIndicationHex, PlainIndicationAndHrefTokens) {
  // Without id, action or dates: href, then the text inline.
  ServiceIndication si;
  si.url = "http://relay.test/A.WML";
  si.text = "Hi";
  EXPECT_EQ(ServiceIndicationHex(si),
            "02056A0045C6" "0C03" "72656C61792E746573742F412E574D4C" "00" "0103" "4869" "000101");
  struct Case {
    const char* url;
    const char* href;
  };
  const Case cases[] = {
      {"http://www.relay.test", "0D03" "72656C61792E74657374" "00"},
      {"HTTPS://x", "0E03" "78" "00"},
      {"https://www.x", "0F03" "78" "00"},
      {"ftp://x", "0B03" "6674703A2F2F78" "00"},
  };
  for (const Case& c : cases) {
    std::string href;
    AppendPushHref(href, c.url, false);
    EXPECT_EQ(href, c.href) << c.url;
  }
  std::string sl;
  AppendPushHref(sl, "http://x", true);
  EXPECT_EQ(sl, "0903" "78" "00");
  // Id, action and a date go between the href and the text.
  si.url = "http://x";
  si.text = "";
  si.id = "7";
  si.action = 0x08;
  // Only created is set, so AppendDate writes 0A, C3, length 04 and these four octets as they are.
  si.created = std::string("\x20\x26\x12\x13", 4);
  EXPECT_EQ(ServiceIndicationHex(si),
            "02056A0045C6" "0C037800" "110337" "00" "08" "0AC304" "20261213" "0103" "000101");
}

TEST(DecodeWapPush, ContentTypeFormsAndShortPdus) {
  struct Case {
    std::vector<uint8_t> pdu;
    WapPushDecode result;
    const char* type;
  };
  // The three Ok forms are a well-known code, text ended by NUL, and a value length 02 before BE.
  // 8F sets the uintvar continuation bit with nothing after it.
  const Case cases[] = {
      {{0x01, 0x06, 0x01, 0xAE, 0x02, 0x05}, WapPushDecode::Ok, "application/vnd.wap.sic"},
      {{0x01, 0x06, 0x04, 0x61, 0x2F, 0x62, 0x00, 0x09}, WapPushDecode::Ok, "a/b"},
      {{0x01, 0x06, 0x03, 0x02, 0xBE, 0xAF, 0x8C}, WapPushDecode::Ok,
       "application/vnd.wap.mms-message"},
      {{0x01, 0x07, 0x01, 0xAE, 0x00}, WapPushDecode::NotPush, ""},
      {{0x01, 0x06}, WapPushDecode::NotPush, ""},
      {{0x01, 0x06, 0x05, 0xAE}, WapPushDecode::NoHeaders, ""},
      {{0x01, 0x06, 0x8F}, WapPushDecode::NoHeaders, ""},
  };
  for (const Case& c : cases) {
    WapPush push;
    EXPECT_EQ(DecodeWapPush(c.pdu, push), c.result);
    if (c.result == WapPushDecode::Ok) {
      EXPECT_EQ(push.content_type, c.type);
      // The body is everything after the headers, which here always have a one-octet length at
      // index 2.
      EXPECT_EQ(push.body, std::vector<uint8_t>(c.pdu.begin() + 3 + c.pdu[2], c.pdu.end()));
    }
  }
}

}  // namespace
}  // namespace common
