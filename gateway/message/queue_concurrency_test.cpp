// Several threads and a second process scan one queue while a writer
// publishes thousands of files into it: every message must be claimed
// exactly once, none lost, none read half-written.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/queue/queue_file_claim.h"
#include "common/queue/queue_file_writer.h"
#include "gateway/message/queue_file.h"
#include "gateway/message/queue_test_env.h"
#include "gateway/message/queue_walk.h"
#include "platform/file.h"

namespace gw {
namespace {

using test::QueueTest;

constexpr int kMessages = 3000;
constexpr int kScannerThreads = 3;
// Sub-queues the writer spreads its files over: the root, a user queue, a
// relay queue and a batch below a route queue.
const char* const kDirs[] = {"", "alice/", "MMSQ__r/", "RT_-_r_-_/###0001/"};

std::string Payload(int id) { return std::string(200 + id % 50, static_cast<char>('a' + id % 26)); }

std::string MessageText(int id) {
  common::QueueFileText text;
  text.Add("PhoneNumber", std::to_string(id));
  text.Add("Data", Payload(id));
  text.Add("Sender", "END" + std::to_string(id));  // last: a cut file lacks it
  return text.text();
}

// True when the loaded record is the whole message the writer wrote.
bool IsWhole(const SmsMessage& r, int& id) {
  if (r.PhoneNumber.empty()) return false;
  id = std::atoi(r.PhoneNumber.c_str());
  return r.Sender == "END" + r.PhoneNumber && r.Data == Payload(id);
}

// One scanner: passes over the queue, claiming, loading and deleting, until
// the writer is done and a pass finds no file left. Returns false when a
// message was read half-written.
bool Scan(const std::string& root, const std::function<bool()>& writer_done,
          std::vector<int>& claimed) {
  OutboundQueueScan scan(root);
  bool whole = true;
  for (;;) {
    bool done_before = writer_done();
    size_t listed = 0;
    scan.BeginPass();
    while (scan.NextDirectory()) {
      std::string name, path;
      while (scan.NextFile(name, path)) {
        ++listed;
        plat::File file;
        if (common::ClaimQueueFile(path, file) != common::ClaimResult::Claimed) continue;
        SmsMessage record;
        int id = -1;
        if (!LoadSMSMessage(file, record) || !IsWhole(record, id)) whole = false;
        claimed.push_back(id);
        common::DeleteClaimedFile(file);
      }
    }
    if (done_before && listed == 0) return whole;
    if (listed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class QueueConcurrencyTest : public QueueTest {};

TEST_F(QueueConcurrencyTest, EveryMessageIsClaimedExactlyOnce) {
  const std::string root = QueueRoot();
  const std::string marker = root + "../WRITER.DONE";
  const std::string child_result = root + "../CHILD.IDS";
  ASSERT_TRUE(plat::CreateDirectoryPath(root));

  // The second process: forked before any thread of ours exists.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<int> ids;
    bool whole = Scan(root, [&] { return plat::FileExists(marker); }, ids);
    std::ofstream out(child_result);
    for (int id : ids) out << id << '\n';
    out.close();
    _exit(whole && out ? 0 : 1);
  }

  std::atomic<bool> writer_done{false};
  std::thread writer([&] {
    for (int id = 0; id < kMessages; ++id) {
      std::string dir = root + kDirs[id % 4];
      char name[16];
      std::snprintf(name, sizeof name, "%08X.REQ", id);
      EXPECT_EQ(common::PublishQueueFile(dir, name, MessageText(id)), plat::FileError::Ok);
    }
    writer_done = true;
  });

  std::mutex ids_mutex;
  std::vector<int> ids;
  std::atomic<bool> all_whole{true};
  std::vector<std::thread> scanners;
  for (int t = 0; t < kScannerThreads; ++t) {
    scanners.emplace_back([&] {
      std::vector<int> mine;
      if (!Scan(root, [&] { return writer_done.load(); }, mine)) all_whole = false;
      std::lock_guard<std::mutex> lock(ids_mutex);
      ids.insert(ids.end(), mine.begin(), mine.end());
    });
  }
  writer.join();
  {
    std::ofstream(marker) << "done\n";
  }
  for (std::thread& scanner : scanners) scanner.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process read a message half-written";
  EXPECT_TRUE(all_whole) << "a thread read a message half-written";

  size_t by_threads = ids.size();
  std::ifstream in(child_result);
  for (int id; in >> id;) ids.push_back(id);
  size_t by_child = ids.size() - by_threads;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a message claimed twice";
  ASSERT_EQ(ids.size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(ids.front(), 0);
  EXPECT_EQ(ids.back(), kMessages - 1);
  EXPECT_GT(by_threads, 0u);
  EXPECT_GT(by_child, 0u);

  QueueWalk walk;
  EXPECT_FALSE(QueueFindFirst(walk, root, "*.REQ")) << "left behind: " << walk.result;
}

}  // namespace
}  // namespace gw
