// A published queue file ends a connection thread's wait between passes,
// also when it was published after the listing but before the wait began.
#include "gateway/core/queue_activity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "common/queue/queue_file_writer.h"
#include "platform/test_support.h"

namespace gw {
namespace {

TEST(QueueActivityTest, PublishingEndsTheWait) {
  plat::test::ScratchDir dir;
  const uint64_t seen = QueueActivityCount();
  {
    QueueActivityWait idle(seen);
    EXPECT_FALSE(idle.already_signalled());
    EXPECT_FALSE(idle.Sleep(0));
  }
  std::promise<void> waiting;
  auto waiter = std::async(std::launch::async, [&] {
    QueueActivityWait wait(QueueActivityCount());
    waiting.set_value();
    return wait.Sleep(3600 * 1000);
  });
  waiting.get_future().wait();
  ASSERT_EQ(common::PublishQueueFile(dir.path(), "A.req", "[SMS]\r\n"), plat::FileError::Ok);
  // An hour's wait that ends at all was ended by the publication.
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

TEST(QueueActivityTest, FileBetweenListingAndWaitIsNotMissed) {
  plat::test::ScratchDir dir;
  const uint64_t seen = QueueActivityCount();  // taken before the listing
  ASSERT_EQ(common::PublishQueueFile(dir.path(), "B.req", "[SMS]\r\n"), plat::FileError::Ok);
  QueueActivityWait wait(seen);
  EXPECT_TRUE(wait.already_signalled());
  EXPECT_TRUE(wait.Sleep(3600 * 1000));
  // A failed publication (the name is taken) is no news.
  const uint64_t after = QueueActivityCount();
  EXPECT_EQ(common::PublishQueueFile(dir.path(), "B.req", "[SMS]\r\n"), plat::FileError::Exists);
  EXPECT_EQ(QueueActivityCount(), after);
}

}  // namespace
}  // namespace gw
