// The relay's content-type ranges and header search.
#include "relay/mms/wsp_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_test_tools.h"
#include "relay/mms/mms_fixtures_test.h"

namespace relay {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(WspLookupTest, RelayRanges) {
  EXPECT_STREQ(WspContentTypeName(0x3E), "application/vnd.wap.mms-message");
  EXPECT_STREQ(WspContentTypeName(0xBE), "application/vnd.wap.mms-message");
  EXPECT_STREQ(WspContentTypeName(0x4B), "application/vnd.oma.drm.rights+wbxml");
  EXPECT_STREQ(WspContentTypeName(0x4C), "application/unknown");
  EXPECT_STREQ(WspContentTypeName(0x1000), "*/*");  // only the low seven bits count
  EXPECT_EQ(WspContentTypeCode("APPLICATION/VND.WAP.MULTIPART.RELATED"), 0x33);
  EXPECT_EQ(WspContentTypeCode("application/vnd.wv.csp.cir"), 0x46);
  // Every name of 0x00 to 0x46 goes back to its number; 0x47 to 0x4B do not.
  for (uint32_t code = 0; code <= kLastNamedContentType; ++code) {
    const uint8_t back = WspContentTypeCode(WspContentTypeName(code));
    EXPECT_EQ(back, code <= kLastCodedContentType ? code : 0xFF) << code;
  }
  EXPECT_STREQ(WspCharsetName(106), "utf-8");
  EXPECT_STREQ(WspCharsetName(0), "unknown");
}

TEST(WspLookupTest, FindMmsHeaderEdges) {
  // To (0x97) after Content-Type is not found.
  const Bytes after = {0x8C, 0x80, 0x84, 0xA3, 0x97, 'a', 0};
  Bytes out;
  EXPECT_FALSE(FindMmsHeader(after, 0x97, out));
  // A To field of 40 octets does not fit 39.
  Bytes to = {0x97};
  to.insert(to.end(), 38, 'b');
  to.push_back(0);
  ASSERT_EQ(to.size(), 40u);
  EXPECT_FALSE(FindMmsHeader(to, 0x97, out, 39));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(FindMmsHeader(to, 0x97, out, 40));
  EXPECT_EQ(out, to);
  // A long-form value of 200 octets is skipped whole.
  Bytes block = {0x8B, 0x1F};
  common::EncodeUintvar(200, block);
  block.insert(block.end(), 200, 0x97);
  block.insert(block.end(), {0x98, 'x', 0});
  EXPECT_TRUE(FindMmsHeader(block, 0x98, out));
  EXPECT_EQ(out, (Bytes{0x98, 'x', 0}));
}

// Every number the relay names, as a part's content type, is named so by
// tshark's WSP multipart dissector too.
TEST(WspLookupTest, TsharkNamesEveryPartType) {
  // One PDU per number, so that a dissector that stops on a part's data
  // cannot hide the next.
  std::vector<Bytes> pdus;
  for (uint32_t code = 0; code <= kLastNamedContentType; ++code) {
    Bytes pdu = {0x8C, 0x80, 0x98, 'T', 0, 0x8D, 0x92, 0x84, 0xA3};
    const Bytes body = test::Multipart({{{static_cast<uint8_t>(0x80 | code)}, {}, "x"}});
    pdu.insert(pdu.end(), body.begin(), body.end());
    pdus.push_back(pdu);
  }
  common::test::TempDir dir;
  const std::string view = test::TsharkView(pdus, dir.path());
  const std::string label = "Part: 1, content-type: ";
  size_t at = 0;
  for (uint32_t code = 0; code <= kLastNamedContentType; ++code) {
    at = view.find(label, at);
    ASSERT_NE(at, std::string::npos) << code;
    const size_t start = at + label.size();
    at = view.find('\n', start);
    const std::string shown = view.substr(start, at - start);
    std::string expected = WspContentTypeName(code);
    // tshark names two numbers by the later WTA channel names where the
    // registry keeps the event names.
    if (code == 0x0A) expected = "text/vnd.wap.channel";
    if (code == 0x16) expected = "application/vnd.wap.channelc";
    EXPECT_EQ(shown, expected) << code;
  }
}

}  // namespace
}  // namespace relay
