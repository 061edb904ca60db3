// Batches of claimed queue files deleted over the thread pool.
#include "common/queue/claimed_file_deletes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/queue/queue_file_claim.h"
#include "platform/test_support.h"

namespace common {
namespace {

// Claims count new files named <prefix>N.REQ; the last entry is a file
// object that was never opened.
std::vector<plat::File> ClaimFiles(const std::string& dir, const std::string& prefix,
                                   size_t count) {
  std::vector<plat::File> files(count + 1);
  for (size_t i = 0; i < count; ++i) {
    std::string path = dir + prefix + std::to_string(i) + ".REQ";
    EXPECT_TRUE(plat::WriteWholeFileAtomic(path, "[SMS]\r\nPhoneNumber=1\r\n"));
    EXPECT_EQ(ClaimQueueFile(path, files[i]), ClaimResult::Claimed);
  }
  return files;
}

TEST(DeleteClaimedFiles, BatchesFromSeveralThreadsAllGoAndEveryClaimIsReleased) {
  plat::test::ScratchDir scratch;
  const std::string dir = scratch / "";
  // A lone file, then batches from several callers sharing the pool at once.
  std::vector<plat::File> lone = ClaimFiles(dir, "L", 1);
  EXPECT_EQ(DeleteClaimedFiles(lone), 1u);
  EXPECT_FALSE(lone[0].IsOpen());

  constexpr size_t kCallers = 4;
  constexpr size_t kEach = 150;
  std::vector<std::vector<plat::File>> batches;
  for (size_t c = 0; c < kCallers; ++c) batches.push_back(ClaimFiles(dir, "B" + std::to_string(c) + "-", kEach));
  // Another would-be claimer finds each file held until it is deleted.
  plat::File other;
  EXPECT_EQ(ClaimQueueFile(dir + "B0-0.REQ", other), ClaimResult::Busy);

  std::vector<size_t> removed(kCallers);
  std::vector<std::thread> callers;
  for (size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] { removed[c] = DeleteClaimedFiles(batches[c]); });
  }
  for (std::thread& t : callers) t.join();
  for (size_t c = 0; c < kCallers; ++c) {
    EXPECT_EQ(removed[c], kEach) << c;
    for (const plat::File& file : batches[c]) EXPECT_FALSE(file.IsOpen());
  }
  std::vector<plat::DirEntry> left;
  plat::ScanDirectory(dir, "*", left);
  EXPECT_TRUE(left.empty()) << left.size() << " files left, first " << left[0].name;
}

}  // namespace
}  // namespace common
