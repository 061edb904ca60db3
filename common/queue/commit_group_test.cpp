// Group commit: writers that arrive while a flush runs share the next one,
// a lone writer is answered after one flush, a failed flush fails every
// writer of its group.
#include "common/queue/commit_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/queue/queue_file_writer.h"
#include "common/queue/quota_files.h"
#include "platform/file.h"
#include "platform/test_support.h"
#include "platform/thread.h"

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/vfs.h>

namespace common {
namespace {

// A flush step the test holds: each flush records its directories and waits
// until the test lets it finish with the result it chose.
class HeldFlush {
 public:
  bool Run(const std::vector<std::string>& dirs) {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(dirs);
    ++started_;
    released_.wait(lock, [&] { return releases_ > 0; });
    --releases_;
    bool ok = results_.empty() ? true : results_.front();
    if (!results_.empty()) results_.erase(results_.begin());
    if (!ok) errno = EIO;
    return ok;
  }
  // Lets one flush finish with ok.
  void Release(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(ok);
    ++releases_;
    released_.notify_all();
  }
  int started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  std::vector<std::vector<std::string>> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<std::vector<std::string>> calls_;
  std::vector<bool> results_;
  int started_ = 0;
  int releases_ = 0;
};

// Polls for a condition with a generous bound (no timing is asserted).
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    plat::SleepMs(1);
  }
  return condition();
}

TEST(CommitGroup, LoneWriterIsAnsweredAfterOneFlush) {
  int flushes = 0;
  CommitGroup group([&](const std::vector<std::string>& dirs) {
    ++flushes;
    EXPECT_EQ(dirs, std::vector<std::string>{"Q/"});
    return true;
  });
  EXPECT_TRUE(group.Commit("Q/"));
  EXPECT_EQ(flushes, 1);
  EXPECT_TRUE(group.Commit("Q/"));
  EXPECT_EQ(group.flushes(), 2u);
}

// Many writers: the first flushes alone; all who arrive meanwhile share one
// flush of every directory they named; a failure reaches each of them.
TEST(CommitGroup, WritersArrivingDuringAFlushShareTheNextOne) {
  for (bool second_ok : {true, false}) {
    SCOPED_TRACE(second_ok ? "flush succeeds" : "flush fails");
    HeldFlush held;
    CommitGroup group([&](const std::vector<std::string>& dirs) { return held.Run(dirs); });
    constexpr int kLater = 24;
    std::atomic<int> first_result{-1};
    std::thread first([&] { first_result = group.Commit("A/") ? 1 : 0; });
    ASSERT_TRUE(Eventually([&] { return held.started() == 1; }));

    std::vector<std::thread> later;
    std::vector<int> results(kLater, -1), errors(kLater, 0);
    for (int i = 0; i < kLater; ++i) {
      later.emplace_back([&, i] {
        bool ok = group.Commit(i % 2 == 0 ? "A/" : "B/");
        errors[i] = ok ? 0 : errno;
        results[i] = ok ? 1 : 0;
      });
    }
    // All later writers gathered behind the running flush.
    ASSERT_TRUE(Eventually([&] { return group.writers_waiting() == kLater; }));
    EXPECT_EQ(held.started(), 1);
    held.Release(true);
    first.join();
    EXPECT_EQ(first_result, 1);

    ASSERT_TRUE(Eventually([&] { return held.started() == 2; }));
    held.Release(second_ok);
    for (std::thread& t : later) t.join();
    EXPECT_EQ(group.flushes(), 2u);
    ASSERT_EQ(held.calls().size(), 2u);
    EXPECT_EQ(held.calls()[1].size(), 2u);  // A/ and B/, each once
    for (int i = 0; i < kLater; ++i) {
      EXPECT_EQ(results[i], second_ok ? 1 : 0) << i;
      if (!second_ok) {
        EXPECT_EQ(errors[i], EIO) << i;
      }
    }
    // A failure belongs to its group: the next writer flushes anew.
    held.Release(true);
    EXPECT_TRUE(group.Commit("A/"));
  }
}

// A writer said to be on its way is waited for by the first writer of the
// next flush, so both share it; one that withdraws is waited for no more.
TEST(CommitGroup, AnExpectedWriterSharesTheFlushOfTheWriterBeforeIt) {
  std::mutex mutex;
  std::vector<std::vector<int>> calls;
  GroupCommit<int> group(
      [&](const std::vector<int>& items) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(items);
        // Slow flushes: a hold may last as long as the last flush took.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
      },
      1, std::chrono::seconds(60));
  ASSERT_TRUE(group.Commit(0));

  for (bool withdraws : {false, true}) {
    SCOPED_TRACE(withdraws ? "withdraws" : "commits");
    std::atomic<bool> expecting{false}, go{false};
    std::thread expected([&] {
      group.Expect();
      expecting = true;
      while (!go) std::this_thread::yield();
      if (withdraws) {
        group.Withdraw();
      } else {
        EXPECT_TRUE(group.Commit(1));
      }
    });
    ASSERT_TRUE(Eventually([&] { return expecting.load(); }));
    std::thread first([&] { EXPECT_TRUE(group.Commit(2)); });
    ASSERT_TRUE(Eventually([&] { return group.holding(); }));
    go = true;
    first.join();
    expected.join();
  }
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], (std::vector<int>{2, 1}));
  EXPECT_EQ(calls[2], (std::vector<int>{2}));
  EXPECT_FALSE(group.holding());
}

// With room for two flushes, a writer arriving during one flush starts the
// next at once; a third waits for one of them and then flushes anew.
TEST(CommitGroup, OverlappingFlushesStartWithoutWaiting) {
  HeldFlush held;
  CommitGroup group([&](const std::vector<std::string>& dirs) { return held.Run(dirs); }, 2);
  std::thread first([&] { EXPECT_TRUE(group.Commit("A/")); });
  ASSERT_TRUE(Eventually([&] { return held.started() == 1; }));
  std::thread second([&] { EXPECT_TRUE(group.Commit("A/")); });
  ASSERT_TRUE(Eventually([&] { return held.started() == 2; }));
  std::thread third([&] { EXPECT_TRUE(group.Commit("B/")); });
  ASSERT_TRUE(Eventually([&] { return group.writers_waiting() == 1; }));
  EXPECT_EQ(held.started(), 2);
  held.Release(true);
  ASSERT_TRUE(Eventually([&] { return held.started() == 3; }));
  held.Release(true);
  held.Release(true);
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(group.flushes(), 3u);
  EXPECT_EQ(held.calls()[2], std::vector<std::string>{"B/"});
}

// Through a real directory: the published file is there when the call
// returns; when the flush fails the caller hears of it and the file, which
// nobody claimed, is taken back.
TEST(CommitGroup, PublishCommittedReportsAFailedFlushAndTakesTheFileBack) {
  plat::test::ScratchDir scratch;
  const std::string dir = scratch.path();
  CommitGroup good([](const std::vector<std::string>& dirs) {
    return plat::SyncFileSystems(dirs);
  });
  ASSERT_EQ(PublishCommitted(dir, "A.REQ", "[SMS]\r\n", good), plat::FileError::Ok);
  EXPECT_TRUE(plat::FileExists(dir + "A.REQ"));
  EXPECT_EQ(PublishCommitted(dir, "A.REQ", "x", good), plat::FileError::Exists);

  CommitGroup failing([](const std::vector<std::string>&) {
    errno = EIO;
    return false;
  });
  EXPECT_EQ(PublishCommitted(dir, "B.REQ", "[SMS]\r\n", failing), plat::FileError::Other);
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(plat::FileExists(dir + "B.REQ"));
  std::vector<plat::DirEntry> left;
  ASSERT_TRUE(plat::ScanDirectory(dir, "*", left));
  EXPECT_EQ(left.size(), 1u);  // A.REQ; no temporary either

  EXPECT_FALSE(plat::SyncFileSystems({scratch / "missing/"}));
}

// A request charged before its queue file: the counters are flushed in the
// file's own group flush. When that flush fails, the request is refused
// (nobody hears of success), its file is taken back and, once the caller
// undoes the charge, nothing of it is left on the account.
TEST(CommitGroup, ChargeIsFlushedWithTheFileAndUndoneWhenTheFlushFails) {
  plat::test::ScratchDir scratch;
  const std::string queue = scratch / "Q/";
  const std::string account = scratch / "USERS/alice/";
  ASSERT_TRUE(plat::CreateDirectoryPath(queue) && plat::CreateDirectoryPath(account));
  const std::string credit = account + kCreditCounterName;
  const std::string quota = account + QuotaFileName(2024);
  const QuotaDate day{2024, 3, 1};
  const auto image = EncodeCreditCounter(5000);
  ASSERT_EQ(plat::PublishFile(account, kCreditCounterName,
                              std::string_view(reinterpret_cast<const char*>(image.data()),
                                               image.size())),
            plat::FileError::Ok);
  auto credit_left = [&] {
    int64_t left = -1;
    AdjustCreditFile(credit, 0, true, 0, left);
    return left;
  };
  auto counted = [&] {
    uint32_t today = 0;
    CheckQuotaFile(quota, day, kNoQuotaLimit, kNoQuotaLimit, 0, true, 0, &today);
    return today;
  };
  const bool on_disk = !plat::OnMemoryFileSystem(account);

  struct Case {
    const char* what;
    bool flush_ok;
  } cases[] = {{"flush fails", false}, {"flush succeeds", true}};
  int64_t charged = 0;
  for (const Case& test : cases) {
    std::vector<std::string> flushed_dirs;
    CommitGroup group([&](const std::vector<std::string>& dirs) {
      flushed_dirs = dirs;
      errno = EIO;
      return test.flush_ok;
    });
    ChargeFlushes charges;
    int64_t left = 0;
    ASSERT_EQ(AdjustCreditFile(credit, 1000, false, 0, left), CreditResult::Adjusted);
    ASSERT_EQ(CheckQuotaFile(quota, day, kNoQuotaLimit, kNoQuotaLimit, 1, false, 0),
              QuotaResult::Allowed);
    const plat::FileError result = PublishCommitted(queue, "A.REQ", "[SMS]\r\n", group);
    // One flush for the file and the counters.
    EXPECT_EQ(group.flushes(), 1u) << test.what;
    if (on_disk) {
      EXPECT_NE(std::find(flushed_dirs.begin(), flushed_dirs.end(), account), flushed_dirs.end())
          << test.what;
    }
    if (!test.flush_ok) {
      EXPECT_EQ(result, plat::FileError::Other) << test.what;
      EXPECT_FALSE(plat::FileExists(queue + "A.REQ")) << test.what;
      EXPECT_EQ(charges.pending(), on_disk ? 2u : 0u) << test.what;  // not covered
      charges.Undo();
    } else {
      EXPECT_EQ(result, plat::FileError::Ok) << test.what;
      EXPECT_EQ(charges.pending(), 0u) << test.what;  // covered by the file's flush
      charged += 1000;
    }
    EXPECT_TRUE(charges.Flush()) << test.what;
    EXPECT_EQ(credit_left(), 5000 - charged) << test.what;
    EXPECT_EQ(counted(), charged / 1000) << test.what;
  }
}

// The process's group flushes a disk directory but never a memory-only one,
// where a flush could not make the file any more durable.
TEST(CommitGroup, QueueFilesOnMemoryFileSystemsSkipTheFlush) {
  auto on_memory = [](const std::string& dir) {
    struct statfs fs;
    return statfs(dir.c_str(), &fs) == 0 &&
           (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
  };
  char shm_template[] = "/dev/shm/zint-commit-XXXXXX";
  if (mkdtemp(shm_template) != nullptr) {
    const std::string dir = std::string(shm_template) + "/";
    if (on_memory(dir)) {
      uint64_t before = QueueCommitGroup().flushes();
      EXPECT_EQ(PublishCommitted(dir, "M.REQ", "[SMS]\r\n"), plat::FileError::Ok);
      EXPECT_EQ(QueueCommitGroup().flushes(), before);
      std::string text;
      EXPECT_TRUE(plat::ReadWholeFile(dir + "M.REQ", text));
      EXPECT_EQ(text, "[SMS]\r\n");
    }
    plat::RemoveFile(dir + "M.REQ");
    rmdir(shm_template);
  }
  plat::test::ScratchDir scratch;
  if (on_memory(scratch.path())) GTEST_SKIP() << "no disk-backed temporary directory";
  uint64_t before = QueueCommitGroup().flushes();
  EXPECT_EQ(PublishCommitted(scratch.path(), "D.REQ", "[SMS]\r\n"), plat::FileError::Ok);
  EXPECT_GT(QueueCommitGroup().flushes(), before);
}

// A batch asks once per directory whether it is held in memory: a memory
// directory placed first must not spare the flush of a disk one beside it.
TEST(CommitGroup, ABatchJudgesEachDirectoryOnItsOwn) {
  char shm_template[] = "/dev/shm/zint-batch-XXXXXX";
  if (mkdtemp(shm_template) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string memory = std::string(shm_template) + "/";
  plat::test::ScratchDir scratch;
  if (!plat::OnMemoryFileSystem(memory) || plat::OnMemoryFileSystem(scratch.path())) {
    rmdir(shm_template);
    GTEST_SKIP() << "needs a memory and a disk-backed temporary directory";
  }
  QueueFileBatch batch;
  const uint64_t before = QueueCommitGroup().flushes();
  EXPECT_EQ(batch.Place(memory, "1.req", "one"), plat::FileError::Ok);
  EXPECT_EQ(batch.Place(memory, "2.req", "two"), plat::FileError::Ok);
  EXPECT_EQ(batch.Place(scratch.path(), "3.req", "three"), plat::FileError::Ok);
  EXPECT_TRUE(batch.Commit());
  EXPECT_GT(QueueCommitGroup().flushes(), before);
  const uint64_t after_disk = QueueCommitGroup().flushes();
  EXPECT_EQ(batch.Place(memory, "4.req", "four"), plat::FileError::Ok);
  EXPECT_TRUE(batch.Commit());
  EXPECT_EQ(QueueCommitGroup().flushes(), after_disk);
  for (const char* name : {"1.req", "2.req", "4.req"}) plat::RemoveFile(memory + name);
  rmdir(shm_template);
}

}  // namespace
}  // namespace common
