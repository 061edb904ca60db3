// The skip queue of a connection thread.
#include "gateway/message/skip_queue.h"

#include <gtest/gtest.h>

#include <string>

#include "gateway/message/queue_test_env.h"

namespace gw {
namespace {

using test::QueueTest;

class SkipQTest : public QueueTest {};

TEST_F(SkipQTest, EntriesLiveWhileTheirFilesAreSeen) {
  SkipQ q;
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

TEST_F(SkipQTest, GrowsAndShrinksInSteps) {
  SkipQ q;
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

TEST_F(SkipQTest, OldRoutingLogicKeepsItEmpty) {
  ChangeSettings([](GlobalSettings& s) { s.OldRoutingLogic = true; });
  SkipQ q;
  SkipQAdd(q, "/q/a.REQ");
  SkipQSort(q);
  EXPECT_FALSE(SkipQFind(q, "/q/a.REQ"));
  EXPECT_TRUE(q.slots.empty());
}

}  // namespace
}  // namespace gw
