// Queue walks, stale directories and the start-up counts.
#include "gateway/message/queue_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gateway/core/statistics.h"
#include "gateway/message/queue_test_env.h"
#include "platform/file.h"

namespace gw {
namespace {

using test::QueueTest;

class QueueWalkTest : public QueueTest {
 protected:
  void Put(const std::string& relative) { WriteFile(QueueRoot() + relative, "[SMS]\r\n"); }

  std::vector<std::string> Walk(std::string_view pattern = "*.REQ") {
    std::vector<std::string> found;
    QueueWalk walk;
    // Collects results until QueueFindNext returns false, which also closes the walk.
    for (bool ok = QueueFindFirst(walk, QueueRoot(), pattern); ok; ok = QueueFindNext(walk)) {
      found.push_back(walk.result);
    }
    return found;
  }
};

TEST_F(QueueWalkTest, RootFirstThenSubdirectoriesAndTheirBatches) {
  Put("a.REQ");
  Put("b.req");
  Put("note.TXT");
  Put("sub/c.REQ");
  Put("sub/deeper/d.REQ");
  Put("sub/###0002/e.REQ");
  Put("RT_-_x_-_/###0001/f.REQ");
  std::vector<std::string> found = Walk();
  // The five files are a, b, c, e and f. note.TXT fails the pattern, and sub/deeper is not a batch
  // directory.
  ASSERT_EQ(found.size(), 5u);
  // The root's own files come first.
  std::vector<std::string> head(found.begin(), found.begin() + 2);
  // The test requires only that the two root files come first, not which order they come in.
  std::sort(head.begin(), head.end());
  EXPECT_EQ(head, (std::vector<std::string>{"a.REQ", "b.req"}));
  // A batch comes right after the subdirectory it lies in.
  auto at = [&](const std::string& name) {
    // A name that is not found yields found.size().
    return std::find(found.begin(), found.end(), name) - found.begin();
  };
  EXPECT_EQ(at("sub/###0002/e.REQ"), at("sub/c.REQ") + 1);
  EXPECT_LT(at("RT_-_x_-_/###0001/f.REQ"), 5);
  // An index of 5 is found.size(), so it means d.REQ was never returned.
  EXPECT_EQ(at("sub/deeper/d.REQ"), 5);  // never returned
  EXPECT_TRUE(Walk("*.XYZ").empty());
}

TEST_F(QueueWalkTest, SegmentsOfOneMessageComeInTheirOrder) {
  // Written last part first, as a directory listing may give them back.
  for (int part = 12; part >= 1; --part) {
    // Plain string order would put parts 10 to 12 before part 2. "PX..." names sort before
    // "SAR-..." because 'P' is less than 'S'.
    Put("SAR-PX447700900123-1a-12-" + std::to_string(part) + ".req");
  }
  Put("PX0000000B.req");
  Put("PX0000000A.req");
  std::vector<std::string> expected = {"PX0000000A.req", "PX0000000B.req"};
  for (int part = 1; part <= 12; ++part) {
    expected.push_back("SAR-PX447700900123-1a-12-" + std::to_string(part) + ".req");
  }
  EXPECT_EQ(Walk(), expected);
  // OutboundQueueScan must hand out files in the same order as the walk.
  OutboundQueueScan scan(QueueRoot());
  scan.BeginPass();
  std::vector<std::string> sent;
  while (scan.NextDirectory()) {
    std::string name, path;
    while (scan.NextFile(name, path)) sent.push_back(name);
  }
  EXPECT_EQ(sent, expected);
}

TEST_F(QueueWalkTest, EmptySubdirectoriesGoOnceStale) {
  Put("keep.REQ");
  ASSERT_TRUE(plat::CreateDirectoryPath(QueueRoot() + "old/"));
  ASSERT_TRUE(plat::CreateDirectoryPath(QueueRoot() + "new/"));
  ASSERT_TRUE(plat::CreateDirectoryPath(QueueRoot() + "other/"));
  WriteFile(QueueRoot() + "other/x.TXT", "");
  ASSERT_TRUE(plat::CreateDirectoryPath(QueueRoot() + "oldbatch/###0001/"));
  // Age(..., 120) makes a directory older than kStaleDirectorySeconds, while 10 keeps it younger.
  Age(QueueRoot() + "old", 120);
  Age(QueueRoot() + "new", 10);
  Age(QueueRoot() + "other", 120);
  Age(QueueRoot() + "oldbatch/###0001", 120);
  Walk();
  EXPECT_FALSE(Exists(QueueRoot() + "old"));
  EXPECT_TRUE(Exists(QueueRoot() + "new"));
  EXPECT_TRUE(Exists(QueueRoot() + "other"));  // not empty
  // A batch directory is removed once it is stale, like any other walked subdirectory.
  EXPECT_FALSE(Exists(QueueRoot() + "oldbatch/###0001"));
  EXPECT_TRUE(Exists(QueueRoot() + "keep.REQ"));
}

TEST_F(QueueWalkTest, StartUpCountsLeaveTheRelayQueuesOut) {
  Put("1.REQ");
  Put("2.REQ");
  Put("3.req");
  Put("MMSQ__x/4.REQ");
  Put("mmsq__y/5.REQ");
  Put("RT_-_a_-_/6.REQ");
  Put("alice/###0001/7.REQ");
  Put("DELAYQ/20240101/1200/8.REQ");
  WriteFile(root() + "SMS-IN/1.IN", "");
  WriteFile(root() + "SMS-IN/0000ABCD/2.in", "");
  WriteFile(root() + "SMS-IN/3.REC", "");
  WriteFile(root() + "SMS-IN/4.RCT", "");
  InitStatistics(CountQueueFiles);
  // The five are 1, 2, 3, RT_-_a_-_/6 and alice/###0001/7. The relay files are left out regardless
  // of case, and DELAYQ's 8.REQ lies three levels deep, too deep to be walked.
  EXPECT_EQ(GetStatistic(kStatSmsQSize), 5u);
  // The three are 1.IN, 3.REC and 0000ABCD/2.in, the last from a first-level subdirectory, matched
  // without regard to case.
  EXPECT_EQ(GetStatistic(kStatSmsInQSize), 3u);
  EXPECT_EQ(GetStatistic(kStatSmsRcptQSize), 1u);
  CloseStatistics();
}

TEST(QueueDirectoryNames, RelayQueuesAndBatches) {
  EXPECT_TRUE(IsRelayQueueDirectory("MMSQ__route"));
  EXPECT_TRUE(IsRelayQueueDirectory("mmsq__route/###0001"));
  EXPECT_FALSE(IsRelayQueueDirectory(""));
  // Only the first component is tested, so an MMSQ__ name further down does not count.
  EXPECT_FALSE(IsRelayQueueDirectory("alice/MMSQ__x"));
  EXPECT_TRUE(IsBatchDirectoryName("###0001"));
  EXPECT_TRUE(IsBatchDirectoryName("####00AB"));
  EXPECT_FALSE(IsBatchDirectoryName("##1"));
}

class OutboundQueueScanTest : public QueueWalkTest {
 protected:
  // One pass: every file in order, leaving a directory after `limit` files.
  std::vector<std::string> Pass(OutboundQueueScan& scan, size_t limit = 1000) {
    std::vector<std::string> seen;
    scan.BeginPass();
    while (scan.NextDirectory()) {
      std::string name, path;
      size_t taken = 0;
      while (scan.NextFile(name, path)) {
        EXPECT_EQ(path, scan.directory().path + name);
        seen.push_back(scan.directory().name.empty() ? name : scan.directory().name + "/" + name);
        // The root is never left, so its whole list drains in every pass.
        if (++taken >= limit && !scan.directory().name.empty()) {
          scan.LeaveDirectory();
          break;
        }
      }
    }
    return seen;
  }
};

TEST_F(OutboundQueueScanTest, ALeftDirectoryGoesOnWhereItWasLeft) {
  for (int i = 0; i < 5; ++i) Put("user/" + std::to_string(i) + ".REQ");
  Put("user/###0001/b.REQ");
  Put("r.REQ");
  OutboundQueueScan scan(QueueRoot());
  std::vector<std::string> first = Pass(scan, 2);
  // Root, two of the user queue, then its batch.
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0], "r.REQ");
  EXPECT_EQ(first[3], "user/###0001/b.REQ");

  // A file added now is not in the lists being used up.
  Put("user/late.REQ");
  // The root was used up, so it is listed again; no file is deleted here, so r.REQ returns.
  std::vector<std::string> second = Pass(scan, 2);
  std::vector<std::string> third = Pass(scan, 2);
  std::vector<std::string> user;
  for (const auto& list : {first, second, third}) {
    for (const std::string& name : list) {
      if (name.starts_with("user/") && name.find('#') == std::string::npos) user.push_back(name);
    }
  }
  // Each of the five once (2 + 2 + 1), the late file not yet.
  std::sort(user.begin(), user.end());
  EXPECT_EQ(user, (std::vector<std::string>{"user/0.REQ", "user/1.REQ", "user/2.REQ",
                                            "user/3.REQ", "user/4.REQ"}));
  // The root, used up in the first pass, was listed again with r.REQ.
  EXPECT_EQ(second[0], "r.REQ");
  // Once the list is used up the directory is listed again, late file and all.
  size_t late = 0;
  // Pass four gives 0 and 1, after relisting with six files. Pass five gives 2 and 3. Pass six
  // gives 4, then late.REQ, since '4' is less than 'l'.
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<std::string> more = Pass(scan, 2);
    late += std::count(more.begin(), more.end(), "user/late.REQ");
  }
  EXPECT_EQ(late, 1u);
}

TEST_F(OutboundQueueScanTest, MarksRelayQueuesAndRemovesStaleOnes) {
  Put("MMSQ__r/a.REQ");
  ASSERT_TRUE(plat::CreateDirectoryPath(QueueRoot() + "gone/"));
  Age(QueueRoot() + "gone", 120);
  OutboundQueueScan scan(QueueRoot());
  scan.BeginPass();
  bool relay_seen = false;
  while (scan.NextDirectory()) {
    std::string name, path;
    while (scan.NextFile(name, path)) {
      // MMSQ__r holds one file, so the last assignment is the only one.
      relay_seen = scan.directory().relay_queue && scan.directory().top == "MMSQ__r";
    }
  }
  EXPECT_TRUE(relay_seen);
  // "gone" is entered, its empty list is used up at once, and it is removed by the NextDirectory
  // call that ends the pass.
  EXPECT_FALSE(Exists(QueueRoot() + "gone"));
}

}  // namespace
}  // namespace gw
