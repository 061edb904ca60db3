// Lock-file liveness, take-over after a crash, and the unlink race.
#include "platform/lock_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/test_support.h"

namespace plat {
namespace {

using test::HelperProcess;
using test::ScratchDir;

TEST(LockFileTest, HeldUntilReleasedThenRemovable) {
  ScratchDir dir;
  std::string path = dir / "sub/dir/LOCK.LCK";
  LockFile a, b;
  ASSERT_TRUE(a.Acquire(path));  // makes the directories
  EXPECT_TRUE(a.Held());
  EXPECT_TRUE(IsLockHeld(path));
  EXPECT_FALSE(b.Acquire(path));
  EXPECT_FALSE(b.Held());
  EXPECT_FALSE(RemoveIfUnheld(path));
  EXPECT_TRUE(FileExists(path));

  a.Release();
  EXPECT_TRUE(FileExists(path));  // left behind, as by a crash
  EXPECT_FALSE(IsLockHeld(path));
  EXPECT_FALSE(b.AcquireNew(path));  // exists, even though unheld
  EXPECT_TRUE(RemoveIfUnheld(path));
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(RemoveIfUnheld(path));  // already gone
  EXPECT_FALSE(IsLockHeld(path));

  ASSERT_TRUE(b.AcquireNew(path));
  LockFile moved = std::move(b);
  EXPECT_FALSE(b.Held());
  EXPECT_TRUE(IsLockHeld(path));
  moved.Remove();
  EXPECT_FALSE(moved.Held());
  EXPECT_FALSE(FileExists(path));
}

TEST(LockFileTest, LockOfKilledProcessCanBeTakenOver) {
  ScratchDir dir;
  std::string path = dir / "ABC.LCK";
  HelperProcess holder([&] {
    static LockFile lock;
    return lock.Acquire(path);
  });
  ASSERT_TRUE(holder.ready());
  EXPECT_TRUE(IsLockHeld(path));
  LockFile mine;
  EXPECT_FALSE(mine.Acquire(path));
  EXPECT_FALSE(RemoveIfUnheld(path));

  holder.Kill();
  EXPECT_TRUE(FileExists(path));
  EXPECT_FALSE(IsLockHeld(path));
  EXPECT_TRUE(mine.Acquire(path));
}

// Threads take the lock, remove the file while holding it, and go again.
// A taker that locked a just-unlinked inode would think it holds the lock
// alongside the one who made the new file.
TEST(LockFileTest, NoTwoHoldersAcrossRemoveAndRecreate) {
  ScratchDir dir;
  std::string path = dir / "BUILD.LCK";
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        LockFile lock;
        if (!lock.Acquire(path)) continue;
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++taken;
        for (int y = 0; y < 20; ++y) std::this_thread::yield();
        inside.fetch_sub(1);
        if (i % 2 == 0) lock.Remove();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(taken.load(), 0);
}

}  // namespace
}  // namespace plat
