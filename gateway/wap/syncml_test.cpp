// SyncML messages against their golden bytes: code pages, opaque text.
#include <gtest/gtest.h>

#include "gateway/wap/wbxml_test_tools.h"

namespace gw {
namespace {

using test::CompileHex;

// Version 02, public id 0 with table index 00, charset 6A, table length 1E (30), then the table's
// bytes.
const std::string kHeader = "02 00 00 6A 1E " + test::HexText("-//SYNCML//DTD SyncML 1.1//EN");

// Each expected body is shown token by token: the content flag 0x40 turns SyncML 0x2D into 6D and
// SyncHdr 0x2C into 6C. Text appears as C3, a length, then the bytes, and there is one 01 per
// closed element.
TEST(SyncMLTest, GoldenDocuments) {
  struct Case {
    const char* xml;
    std::string body;
  } cases[] = {
      {"<SyncML><SyncHdr><VerDTD>1.1</VerDTD></SyncHdr></SyncML>", "6D 6C 71 C3 03 31 2E 31 01 01 01"},
      {"<SyncML><Meta><Type>application/vnd.syncml.notification</Type></Meta></SyncML>",
       "6D 5A 00 01 53 C3 23 " + test::HexText("application/vnd.syncml.notification").substr(0, 35 * 3) +
           "01 00 00 01 01"},
      // References and variables stay as they are; attributes write nothing.
      {R"(<SyncML xmlns="SYNCML:SYNCML1.1"><Data>A&amp;B $x</Data></SyncML>)",
       "6D 4F C3 0A 41 26 61 6D 70 3B 42 20 24 78 01 01"},
      // A self-closed element on page 1 writes no END and stays on page 1.
      {R"(<SyncML><Meta><MetInf xmlns='syncml:metinf'/><Data>x</Data></Meta></SyncML>)",
       "6D 5A 00 01 0E 00 00 4F C3 01 78 01 01 01"},
      {"<SyncML/>", "2D"},
  };
  // The header and body are joined with one space to match CompileHex's spacing, and the XML is
  // streamed so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(CompileHex(SyncMLCompile, c.xml), kHeader + " " + c.body) << c.xml;
}

TEST(SyncMLTest, LongTextAndUnclosedBody) {
  const std::string text(200, 'z');
  std::vector<uint8_t> out;
  ASSERT_GT(SyncMLCompile("<SyncML><Data>" + text + "</Data></SyncML>", out, true), 0u);
  // The last 206 bytes are 4F, C3, 81 48, the 200 text bytes, then two ENDs.
  const std::vector<uint8_t> tail(out.end() - 206, out.end());
  EXPECT_EQ(test::HexBytes(std::vector<uint8_t>(tail.begin(), tail.begin() + 4)), "4F C3 81 48");

  // Captures the WapLog lines written during the second compile.
  test::LogCatcher log;
  // Final is self-closed (12, no END). SyncBody and SyncML are left open, and CloseOpenElements
  // ends them innermost first, logging each one.
  EXPECT_EQ(CompileHex(SyncMLCompile, "<SyncML><SyncBody><Final/>"), kHeader + " 6D 6B 12 01 01");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"SyncMLCompile: Closing incomplete tag -- SyncBody",
                                                   "SyncMLCompile: Closing incomplete tag -- SyncML"}));
}

}  // namespace
}  // namespace gw
