// The skip queue of a connection thread.
#include "gateway/message/skip_queue.h"

#include <gtest/gtest.h>

#include <string>

#include "gateway/message/queue_test_env.h"

namespace gw {
namespace {

using test::QueueTest;

class SkipQTest : public QueueTest {};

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
