// The protocol-free core of the SMSC engines on its own: the receipt
// memory's limit and the ids a receipt is handed on with, the extra
// parameters, the texts of result codes and the scrubbing of log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/smsc_engine/api_support.h"
#include "libs/smsc_engine/engine_log.h"
#include "libs/smsc_engine/receipt_memory.h"

namespace smsc {
namespace {

// Tests the receipt memory, the extra-parameter parsing, the result-code texts and the log
// scrubbing without any socket. The log test collects lines in the global g_lines through the
// Collect callback, so it clears that vector first.
TEST(ReceiptMemory, ForgetsTheOldestBeyondTheLimit) {
  ReceiptMemory memory(2);
  memory.Remember("k1", "Q1");
  memory.Remember("k2", "Q2");
  memory.Remember("k1", "Q1b");  // a key seen again keeps its place
  // Both calls with an empty value are ignored, so k9 is never stored and nothing old is pushed
  // out.
  memory.Remember("", "Q9");
  memory.Remember("k9", "");
  EXPECT_EQ(memory.LookUp("k1"), "Q1b");
  memory.Remember("k3", "Q3");
  // k1 is still the oldest by first insertion despite its update, so adding k3 at a limit of 2
  // drops k1 and keeps k2.
  EXPECT_EQ(memory.LookUp("k1"), "");
  EXPECT_EQ(memory.LookUp("k2"), "Q2");
  EXPECT_EQ(memory.LookUp("k3"), "Q3");
  EXPECT_EQ(memory.LookUp("k9"), "");
}

TEST(ReceiptMemory, IdsForReceiptResolveOrFallBackToTheKey) {
  ReceiptMemory memory(4);
  memory.Remember("123:240101", "Q7");
  const ReceiptIds known = IdsForReceipt(memory, "123:240101");
  EXPECT_EQ(known.id, "Q7");
  EXPECT_EQ(known.extra, "ReceiptMsgIdOrig=123:240101");
  const ReceiptIds unknown = IdsForReceipt(memory, "9:1");
  EXPECT_EQ(unknown.id, "9:1");
  EXPECT_EQ(unknown.extra, "ReceiptMsgIdOrig=9:1; ResolveReceiptID=Yes");
}

TEST(ApiSupport, ExtraValueAndText) {
  EXPECT_EQ(ExtraValue("LocalUser=admin; OurMsgId=Q0002", "OurMsgId="), "Q0002");
  // The tab after ';' is skipped before "X=" is compared.
  EXPECT_EQ(ExtraValue("OurMsgId=Q1;\tX=2", "X="), "2");
  // A name found inside a longer item does not match.
  EXPECT_EQ(ExtraValue("XOurMsgId=Q1", "OurMsgId="), "");
  EXPECT_EQ(ExtraValue("", "OurMsgId="), "");
  EXPECT_EQ(Text(nullptr), "");
  EXPECT_EQ(Text("abc"), "abc");
}

TEST(ApiSupport, ErrorTextOf) {
  static constexpr ErrorText kTexts[] = {{0, "OK"}, {2, "Syntax error"}, {0xFFFF0001u, "Lost"}};
  EXPECT_STREQ(ErrorTextOf(kTexts, 0, "EC %02u: %s", "Unknown %u"), "OK");
  // %02u pads the code, so 2 becomes "02".
  EXPECT_STREQ(ErrorTextOf(kTexts, 2, "EC %02u: %s", "Unknown %u"), "EC 02: Syntax error");
  // 0xFFFF0001 is at or above 0xFFFF0000, so the bare text comes back.
  EXPECT_STREQ(ErrorTextOf(kTexts, 0xFFFF0001u, "EC %02u: %s", "Unknown %u"), "Lost");
  EXPECT_STREQ(ErrorTextOf(kTexts, 77, "EC %02u: %s", "Unknown %u"), "Unknown 77");
}

std::vector<std::string> g_lines;
void Collect(const char* tag, const char* text) { g_lines.push_back(std::string(tag) + "|" + text); }

TEST(EngineLog, DebugOnlyInDebugModeAndControlCharactersBlanked) {
  EngineLog log;
  g_lines.clear();
  // With no callback and debug mode off, this line goes nowhere and is not collected.
  log.Notice("T", "no sink: %d", 1);
  log.SetCallback(&Collect);
  // A callback alone does not let debug lines through while debug mode is off.
  log.Debug("T", "skipped %d", 2);
  // \r, \n and \x01 are below 0x20, and each becomes a blank.
  log.Notice("T", "from the SMSC: %s", "a\r\nb\x01");
  log.SetDebugMode(true);
  // In debug mode with a callback, the line goes to the callback rather than to standard error.
  log.Debug("T", "shown %d", 3);
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], "T|from the SMSC: a  b ");
  EXPECT_EQ(g_lines[1], "T|shown 3");
}

}  // namespace
}  // namespace smsc
