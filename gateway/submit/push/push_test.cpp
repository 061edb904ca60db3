// The pure parts of the WAP push kinds: segments of a push, the push job
// text, the SI and SL documents and where a push body starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/submit/push/mms_notification.h"
#include "gateway/submit/push/push_delivery.h"
#include "gateway/submit/push/wap_bookmark.h"
#include "gateway/submit/push/wap_push.h"

namespace gw {
namespace {

// Turns hex text into octets two characters at a time; a last odd character is skipped, and
// std::stoul throws on a pair that is not hex.
std::vector<uint8_t> Octets(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// One row of the split table: the push length in octets, the two settings, then the expected
// segment count, the first segment's header and the hex length of the last segment's data.
struct SplitCase {
  size_t octets;
  bool as_is;
  bool bits16;
  size_t segments;
  std::string first_udh;
  size_t last_hex;
};

// The rows follow from an SMS of 140 octets. A 7-octet header leaves 133, so 133 octets fit one
// segment (266 hex) and 134 need two. The 12-octet concatenated header leaves 128 per segment, so
// 134 − 128 = 6 octets (12 hex) go last. The 13-octet header of a 16-bit reference leaves 127, so
// 7 octets (14 hex) go last. 128 × 255 octets fill exactly 255 segments.
TEST(SplitPush, SegmentCountsAndHeaders) {
  const SplitCase cases[] = {
      {133, false, false, 1, "0605040B8423F0", 266},
      {134, false, false, 2, "0B05040B8423F00003A70201", 12},
      {134, false, true, 2, "0C05040B8423F0080400A70201", 14},
      {134, true, false, 1, "0605040B8423F0", 268},
      {128 * 255, false, false, 255, "0B05040B8423F00003A7FF01", 256},
      {1, false, false, 1, "0605040B8423F0", 2},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.octets);
    PushSplitSettings settings;
    settings.send_long_as_is = c.as_is;
    settings.concat_ref_16bit = c.bits16;
    std::vector<MessageSegment> segments;
    // Each push is all 'A' characters, so only its length matters; the reference 0xA7 shows up in
    // the concatenated headers.
    ASSERT_TRUE(SplitPush(std::string(c.octets * 2, 'A'), 0xA7, settings, segments));
    ASSERT_EQ(segments.size(), c.segments);
    EXPECT_EQ(segments.front().udh, c.first_udh);
    EXPECT_EQ(segments.back().data.size(), c.last_hex);
    for (const MessageSegment& s : segments) {
      EXPECT_TRUE(s.binary);
      EXPECT_TRUE(s.always_pid_dcs);
      EXPECT_EQ(s.pid, 0);
      EXPECT_EQ(s.dcs, 0xF5);
      // Header and data fill at most one SMS.
      EXPECT_LE(s.udh.size() + s.data.size(), 280u + (c.as_is ? 100000u : 0u));
    }
    // In a two-segment split, the second header ends with 0202 where the first's ends with 0201.
    if (c.segments == 2) {
      EXPECT_EQ(segments[1].udh.substr(segments[1].udh.size() - 4), "0202");
    }
  }
}

// The settings' ports replace the default ones in both header forms: 266 hex (133 octets) stays
// one segment, 268 hex (134 octets) makes two, and the second header carries reference 0x11.
TEST(SplitPush, OtherPorts) {
  PushSplitSettings settings;
  settings.ports = {0xC34F, 0xC002};
  std::vector<MessageSegment> segments;
  ASSERT_TRUE(SplitPush(std::string(266, 'A'), 0x11, settings, segments));
  EXPECT_EQ(segments[0].udh, "060504C34FC002");
  ASSERT_TRUE(SplitPush(std::string(268, 'A'), 0x11, settings, segments));
  EXPECT_EQ(segments[1].udh, "0B0504C34FC00200031102" "02");
}

// 128 × 255 + 1 octets would need a 256th segment, so the split is refused and leaves no segments
// behind.
TEST(SplitPush, RefusesMoreThan255Segments) {
  std::vector<MessageSegment> segments;
  EXPECT_FALSE(SplitPush(std::string(128 * 255 * 2 + 2, 'A'), 1, PushSplitSettings(), segments));
  EXPECT_TRUE(segments.empty());
}

// The job text keeps data of any length whole, 10,000 characters here, and takes CR and LF out of
// the phone number.
TEST(WapPushJob, LinesAndWholeData) {
  const std::string data(10000, 'C');
  EXPECT_EQ(WapPushJobText("447700900123", "application/vnd.wap.mms-message",
                           "x-wap-application:mms.ua", data),
            "[WAPPUSH]\r\nPhoneNumber=447700900123\r\nContentType=application/"
            "vnd.wap.mms-message\r\nXWapApplicationId=x-wap-application:mms.ua\r\nData=" +
                data + "\r\n");
  // No application id: no line; a recipient cannot add one.
  EXPECT_EQ(WapPushJobText("1\r\nData=00", "application/vnd.wap.sic", "", "AB"),
            "[WAPPUSH]\r\nPhoneNumber=1Data=00\r\nContentType=application/vnd.wap.sic\r\n"
            "Data=AB\r\n");
}

// One push case: its fields, the expected hex after the headers, and the headers' hex, which
// begins with their length octet.
struct SiSlCase {
  const char* name;
  SiSlPush push;
  std::string hex;  // after the transaction id, "06" and the headers
  std::string type;
};

TEST(SiSlPush, Documents) {
  SiSlPush si;
  si.url = "www.a/b";
  si.text = "Hello";
  SiSlPush si_full = si;
  si_full.url = "https://x.org/";
  si_full.si_id = "id1";
  si_full.si_action = "SIGNAL-high";
  si_full.si_expires = "2010-06-30T00:00:00Z";
  si_full.si_created = "2010-06-30T12:34:56Z";
  si_full.text = "caf\xC3\xA9";
  SiSlPush sl;
  sl.sl = true;
  sl.url = "http://host/p";
  SiSlPush sl_cache = sl;
  sl_cache.url = "ftp://h";
  sl_cache.sl_action = "Cache";
  const SiSlCase cases[] = {
      {"si", si, "02056A0045C60D03612F6200010348656C6C6F000101", "01AE"},
      {"si full", si_full,
       "02056A0045C6"
       "0E03782E6F72672F00"    // https:// and "x.org/"
       "110369643100"          // si-id
       "08"                    // signal-high
       "10C30420100630"        // expires, trailing zero octets dropped
       "0AC30720100630123456"  // created
       "0103636166C3A9000101",
       "0403AE81EA"},
      {"sl", sl, "02066A00850903686F73742F700001", "01B0"},
      {"sl other scheme", sl_cache, "02066A008508036674703A2F2F68000701", "01B0"},
  };
  for (const SiSlCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string hex, error;
    ASSERT_TRUE(BuildSiSlPush(c.push, 0x3C, hex, error)) << error;
    EXPECT_EQ(hex, "3C06" + c.type + c.hex);
    // The body offset counts the transaction id and type (4 hex) plus the headers with their
    // length octet; for "01AE" that is 2 + 2 = 4 octets, 8 hex.
    EXPECT_EQ(PushBodyOffset(Octets(hex)) * 2, 4 + c.type.size());
  }
}

TEST(SiSlPush, RefusesNulAndLongUrl) {
  SiSlPush push;
  push.url = "www.a";
  std::string hex, error;
  // A NUL in any of the three fields refuses the push with an error text.
  for (std::string SiSlPush::*field : {&SiSlPush::url, &SiSlPush::text, &SiSlPush::si_id}) {
    SiSlPush bad = push;
    (bad.*field) += std::string("x\0y", 3);
    EXPECT_FALSE(BuildSiSlPush(bad, 1, hex, error));
    EXPECT_FALSE(error.empty());
  }
  // 7 + 1016 = 1023 characters is the longest URL accepted; one more is refused.
  push.url = "http://" + std::string(1016, 'a');
  EXPECT_TRUE(BuildSiSlPush(push, 1, hex, error));
  push.url += "a";
  EXPECT_FALSE(BuildSiSlPush(push, 1, hex, error));
}

// A PDU too short to hold a headers length, or one whose length runs past its end, gives the PDU's
// own size: 0 when empty, 4 in both other cases.
TEST(PushBodyOffset, MalformedPdus) {
  EXPECT_EQ(PushBodyOffset({}), 0u);
  EXPECT_EQ(PushBodyOffset({0x01, 0x06, 0x05, 0xAE}), 4u);  // headers run past the end
  EXPECT_EQ(PushBodyOffset({0x01, 0x06, 0x81, 0x00}), 4u);  // 128 header octets missing
}

std::string Hex(const std::vector<uint8_t>& octets) { return PushHex(octets); }

TEST(BookmarkPush, DocumentAndRefusals) {
  std::string hex, error;
  ASSERT_TRUE(BuildBookmarkPush("a.b", "N", 0x07, hex, error));
  EXPECT_EQ(hex, "07062D1F2B" + Hex(std::vector<uint8_t>(
                     {'a', 'p', 'p', 'l', 'i', 'c', 'a', 't', 'i', 'o', 'n', '/', 'x', '-', 'w',
                      'a', 'p', '-', 'p', 'r', 'o', 'v', '.', 'b', 'r', 'o', 'w', 's', 'e', 'r',
                      '-', 'b', 'o', 'o', 'k', 'm', 'a', 'r', 'k', 's'})) +
                     "0081EA" "01016A0045C67F01" "871511034E0001" "87171103" +
                     Hex({'h', 't', 't', 'p', ':', '/', '/', 'a', '.', 'b'}) + "0001" "0101");
  ASSERT_TRUE(BuildBookmarkPush("https://x", "", 0x07, hex, error));
  EXPECT_NE(hex.find(Hex({'h', 't', 't', 'p', 's', ':', '/', '/', 'x', 0})), std::string::npos);
  EXPECT_FALSE(BuildBookmarkPush(std::string("a\0b", 3), "", 1, hex, error));
  EXPECT_FALSE(BuildBookmarkPush("u", std::string("a\0b", 3), 1, hex, error));
  EXPECT_FALSE(BuildBookmarkPush("http://" + std::string(1018, 'a'), "", 1, hex, error));
}

// A text field as written in the PDU: its octets followed by 00.
std::string TextHex(const std::string& text) {
  return Hex(std::vector<uint8_t>(text.begin(), text.end())) + "00";
}

// With only a URL and a transaction, the from field is left out and the subject becomes "(no
// subject)".
TEST(MmsNotification, BuiltFromTheRequestAlone) {
  MmsNotificationInput input;
  input.url = "http://127.0.0.1/x.mms";
  input.transaction = "0000ABCD";
  std::vector<uint8_t> pdu;
  std::string error;
  ASSERT_TRUE(BuildMmsNotification(input, pdu, error));
  const std::string notification = "8C82" "98" + TextHex("0000ABCD") + "8D90" "96" +
                                   TextHex("(no subject)") + "8A80" "8E027530" "88058103093A80" +
                                   "83" + TextHex("http://127.0.0.1/x.mms");
  EXPECT_EQ(Hex(pdu), notification);
  size_t offset = 0;
  // Besides the push hex, offset receives where the notification begins within it.
  const std::string push = MmsNotificationPushHex(0x5A, true, pdu, offset);
  EXPECT_EQ(push, "5A0622" + TextHex("application/vnd.wap.mms-message") + "AF84" + notification);
  EXPECT_EQ(push.size(), 204u);  // 102 octets: one SMS
  EXPECT_EQ(push.substr(offset), notification);
  // With false, the headers take another form, compared here on the first six octets only.
  EXPECT_EQ(MmsNotificationPushHex(0x5A, false, pdu, offset).substr(0, 12), "5A0603BEAF84");
}

// The from length counts the 0x80 octet, the text and its 00: 1 + 3 + 1 = 5 for "a@b". max_size
// 1234 appears as 04D2.
TEST(MmsNotification, FromAndSubjectAndSize) {
  MmsNotificationInput input;
  input.transaction = "1";
  input.max_size = 1234;
  struct Case {
    std::string from;
    std::string expected_from;
  };
  const std::string long_from(36, 'f');
  const Case cases[] = {
      {"a@b", "89" "05" "80" + TextHex("a@b")},
      // 38 octets after the length: 0x1F and a uintvar.
      {long_from, "89" "1F26" "80" + TextHex(long_from)},
  };
  for (const Case& c : cases) {
    input.from = c.from;
    input.subject = "Hi";
    std::vector<uint8_t> pdu;
    std::string error;
    ASSERT_TRUE(BuildMmsNotification(input, pdu, error));
    EXPECT_EQ(Hex(pdu), "8C82" "98" + TextHex("1") + "8D90" + c.expected_from + "96" +
                            TextHex("Hi") + "8A80" "8E0204D2" "88058103093A80");
  }
  // Leaving both out drops the from and subject fields whole, instead of writing the "(no
  // subject)" default.
  input.leave_out_from = input.leave_out_subject = true;
  std::vector<uint8_t> pdu;
  std::string error;
  ASSERT_TRUE(BuildMmsNotification(input, pdu, error));
  EXPECT_EQ(Hex(pdu), "8C82" "98" + TextHex("1") + "8D90" "8A80" "8E0204D2" "88058103093A80");
}

// The id, version and class are copied from the fetched message. A fetched PDU of another message
// type, or one with no version, is refused with an error naming what was wrong.
TEST(MmsNotification, FetchedMessageFields) {
  // m-retrieve-conf with its id, version 1.2, a class, then content type.
  const std::vector<uint8_t> retrieve = {0x8C, 0x84, 0x98, 'T', '1', 0x00, 0x8D, 0x92,
                                         0x8A, 0x81, 0x84, 0xA3};
  MmsNotificationInput input;
  input.transaction = "X";
  input.fetched = std::span<const uint8_t>(retrieve);
  input.fetched_length = 45000;
  input.convert_images = true;
  std::vector<uint8_t> pdu;
  std::string error;
  ASSERT_TRUE(BuildMmsNotification(input, pdu, error));
  EXPECT_EQ(Hex(pdu), "8C82" "9854310" "0" "8D92" "96" + TextHex("(no subject)") + "8A81" +
                          "8E027530" "88058103093A80");

  const std::vector<uint8_t> send_req = {0x8C, 0x80, 0x8D, 0x92, 0x84, 0xA3};
  input.fetched = std::span<const uint8_t>(send_req);
  EXPECT_FALSE(BuildMmsNotification(input, pdu, error));
  EXPECT_NE(error.find("m-retrieve-conf"), std::string::npos);
  const std::vector<uint8_t> no_version = {0x8C, 0x84, 0x84, 0xA3};
  input.fetched = std::span<const uint8_t>(no_version);
  EXPECT_FALSE(BuildMmsNotification(input, pdu, error));
  EXPECT_NE(error.find("Version"), std::string::npos);
}

}  // namespace
}  // namespace gw
