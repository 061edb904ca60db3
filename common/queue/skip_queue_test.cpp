// The skip queue, with the limits of both programs.
#include "common/queue/skip_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/strings/log.h"

namespace common {
namespace {

constexpr SkipQLimits kGatewayLimits{1000, 1000, 0};
constexpr SkipQLimits kRelayLimits{100, 200, 80};

TEST(SkipQ, EntriesLiveWhileTheirFilesAreSeen) {
  SkipQ q(kGatewayLimits);
  std::string b = "/q/" + std::string(300, 'b') + ".REQ";  // long paths are fine
  // Pass 1: both files found to be another connection's.
  SkipQClearMarks(q);
  SkipQAdd(q, "/q/a.REQ");
  SkipQAdd(q, b);
  EXPECT_FALSE(SkipQFind(q, "/q/a.REQ"));  // not searchable before the sort
  SkipQClean(q);
  SkipQSort(q);
  // Pass 2: a.REQ is still there, b has gone.
  SkipQClearMarks(q);
  EXPECT_TRUE(SkipQFind(q, "/q/a.REQ"));
  EXPECT_FALSE(SkipQFind(q, "/q/c.REQ"));
  SkipQClean(q);
  SkipQSort(q);
  // Pass 3: b is no longer held.
  SkipQClearMarks(q);
  EXPECT_TRUE(SkipQFind(q, "/q/a.REQ"));
  EXPECT_FALSE(SkipQFind(q, b));
  SkipQFree(q);
  EXPECT_EQ(q.capacity, 0u);
  EXPECT_TRUE(q.slots.empty());
}

TEST(SkipQ, GrowsAndShrinksInSteps) {
  SkipQ q(kGatewayLimits);
  for (int i = 0; i < 1000; ++i) SkipQAdd(q, "/q/" + std::to_string(i));
  EXPECT_EQ(q.capacity, 1000u);
  SkipQAdd(q, "/q/x");
  EXPECT_EQ(q.capacity, 2000u);
  SkipQSort(q);
  SkipQClearMarks(q);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(SkipQFind(q, "/q/" + std::to_string(i)));
  SkipQClean(q);
  EXPECT_EQ(q.slots.size(), 10u);
  EXPECT_EQ(q.capacity, 1010u);
  EXPECT_TRUE(SkipQFind(q, "/q/5"));
}

std::vector<std::string> g_skipq_lines;
void KeepSkipQLine(const char* tag, const char* text) { g_skipq_lines.push_back(std::string(tag) + ": " + text); }

// A list's first slots log nothing; a full one that grows says so.
TEST(SkipQ, OnlyAFullListThatGrowsIsLogged) {
  g_skipq_lines.clear();
  SetLogSink(KeepSkipQLine);
  SkipQ q(kRelayLimits);
  for (int i = 0; i < 101; ++i) SkipQAdd(q, "f" + std::to_string(1000 + i));
  SkipQFree(q);
  SkipQAdd(q, "again");
  SetLogSink(nullptr);
  std::vector<std::string> adds;
  for (const std::string& line : g_skipq_lines) {
    if (line.rfind("SkipQAdd", 0) == 0) adds.push_back(line);
  }
  EXPECT_EQ(adds, std::vector<std::string>{"SkipQAdd: Debug:  SkipQSize = 200, SkipQCount = 100"});
}

TEST(SkipQ, RelayLimits) {
  SkipQ q(kRelayLimits);
  for (int i = 0; i < 100; ++i) SkipQAdd(q, "f" + std::to_string(1000 + i));
  EXPECT_EQ(q.capacity, 100u);
  SkipQAdd(q, "f" + std::to_string(1100));  // the 101st grows by 100
  EXPECT_EQ(q.capacity, 200u);
  for (int i = 101; i < 400; ++i) SkipQAdd(q, "f" + std::to_string(1000 + i));
  EXPECT_EQ(q.capacity, 400u);
  SkipQSort(q);
  // 150 of 400 seen again: they stay in order, the array shrinks to 350.
  SkipQClearMarks(q);
  for (int i = 0; i < 300; i += 2) ASSERT_TRUE(SkipQFind(q, "f" + std::to_string(1000 + i)));
  SkipQClean(q);
  EXPECT_EQ(q.slots.size(), 150u);
  EXPECT_EQ(q.capacity, 350u);
  EXPECT_TRUE(std::is_sorted(q.slots.begin(), q.slots.end(),
                             [](const SkipQ::Slot& a, const SkipQ::Slot& b) { return a.path < b.path; }));
  EXPECT_TRUE(SkipQFind(q, "f1298"));
  // 80 characters are kept, 81 never.
  std::string eighty(80, 'a'), longer(81, 'b');
  SkipQAdd(q, eighty);
  SkipQAdd(q, longer);
  SkipQSort(q);
  EXPECT_TRUE(SkipQFind(q, eighty));
  EXPECT_FALSE(SkipQFind(q, longer));
}

}  // namespace
}  // namespace common
