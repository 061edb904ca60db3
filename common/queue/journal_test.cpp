// The journal of accepted messages: its record format, and what recovery
// brings back after a "power cut" (the journal dropped without a checkpoint,
// then the files a cut could lose removed or cut short by the test).
#include "common/queue/journal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/queue/commit_group.h"
#include "common/queue/journal_record.h"
#include "common/queue/queue_file_writer.h"
#include "common/queue/quota_files.h"
#include "platform/file.h"
#include "platform/test_support.h"

namespace common {
namespace {

std::string Record(uint64_t seq, std::string_view path, std::string_view payload,
                   JournalKind kind = JournalKind::Published) {
  JournalRecordHead head;
  EXPECT_TRUE(MakeJournalRecord(kind, path, payload, head));
  SealJournalRecord(head, seq);
  return head.bytes + std::string(payload);
}

TEST(JournalRecord, SegmentEndsAtTheFirstRecordThatIsNotTheNextOne) {
  const std::string a = Record(7, "Q/A.REQ", "[SMS]\r\nData=a\r\n");
  const std::string b = Record(8, "Q/B.REQ", "[SMS]\r\nData=b\r\n");
  const std::string c = Record(9, "Q/A.REQ", "", JournalKind::Done);
  std::string flipped = b;
  flipped[flipped.size() - 3] ^= 0x20;  // a bit of the payload
  struct Case {
    const char* what;
    std::string image;
    size_t records;
  } cases[] = {
      {"three whole records, zeros after", a + b + c + std::string(4096, '\0'), 3},
      {"torn tail", a + b + c.substr(0, c.size() - 1), 2},
      {"torn header", a + b.substr(0, 10), 1},
      {"check value mismatch", a + flipped + c, 1},
      {"older record left from the segment's earlier use", a + Record(3, "Q/OLD", "x") + c, 1},
      {"a gap in the numbers", a + c, 1},
      {"all zeros", std::string(4096, '\0'), 0},
  };
  for (const Case& test : cases) {
    std::vector<JournalRecord> records = ReadJournalSegment(test.image);
    EXPECT_EQ(records.size(), test.records) << test.what;
  }
  std::vector<JournalRecord> records = ReadJournalSegment(a + b + c);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].path, "Q/B.REQ");
  EXPECT_EQ(records[1].payload, "[SMS]\r\nData=b\r\n");
  EXPECT_EQ(records[2].kind, JournalKind::Done);
}

TEST(JournalRecord, SegmentCutShortWhenItsRecordsRunToTheEnd) {
  const std::string a = Record(7, "Q/A.REQ", "[SMS]\r\nData=a\r\n");
  const std::string b = Record(8, "Q/B.REQ", "[SMS]\r\nData=b\r\n");
  struct Case {
    const char* what;
    std::string image;
    bool cut_short;
  } cases[] = {
      {"nothing read", "", true},
      {"records to the very end", a + b, true},
      {"a record cut off", a + b.substr(0, b.size() - 1), true},
      {"a header cut off", a + b.substr(0, 10), true},
      {"zeros after the records", a + b + std::string(4096, '\0'), false},
      {"an older record after them", a + Record(3, "Q/OLD", "x"), false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(JournalSegmentCutShort(test.image), test.cut_short) << test.what;
  }
}

TEST(JournalRecord, CheckpointTakesTheNewestValidSlot) {
  std::string image(4096, '\0');
  image.replace(0, kJournalCheckpointSlotBytes, EncodeJournalCheckpoint(41));
  image.replace(kJournalCheckpointSlotSpacing, kJournalCheckpointSlotBytes,
                EncodeJournalCheckpoint(42));
  EXPECT_EQ(DecodeJournalCheckpoint(image), 42u);
  image[kJournalCheckpointSlotSpacing + 9] ^= 1;  // torn newer slot
  EXPECT_EQ(DecodeJournalCheckpoint(image), 41u);
  EXPECT_EQ(DecodeJournalCheckpoint(std::string(4096, '\0')), 0u);
}

class JournalTest : public ::testing::Test {
 protected:
  JournalOptions Options() {
    JournalOptions options;
    options.segment_bytes = 64 * 1024;
    options.checkpoint_ms = 0;  // checkpoints only when the test asks
    return options;
  }
  std::unique_ptr<Journal> Open(JournalRecovery& report, const std::string& name = "gw",
                                std::vector<std::string> others = {}) {
    return Journal::Open(root(), root() + ".journal/" + name + "/", others, options_, report);
  }
  // Places a file as the programs do and journals it.
  void Publish(Journal& journal, const std::string& relative, const std::string& text) {
    std::string path = root() + relative;
    std::string dir = path.substr(0, path.rfind('/') + 1);
    plat::CreateDirectoryPath(dir);
    plat::UnflushedFile file;
    ASSERT_EQ(plat::PublishFileUnflushed(dir, path.substr(dir.size()), text, file),
              plat::FileError::Ok);
    ASSERT_TRUE(journal.Publish(path, text));
  }
  std::string Read(const std::string& relative) {
    std::string text;
    if (!plat::ReadWholeFile(root() + relative, text)) return "<missing>";
    return text;
  }
  const std::string& root() { return scratch_.path(); }

  plat::test::ScratchDir scratch_;
  JournalOptions options_ = Options();
};

TEST_F(JournalTest, PowerCutBringsBackWhatWasLostAndNothingConsumed) {
  JournalRecovery report;
  {
    auto journal = Open(report);
    ASSERT_TRUE(journal);
    Publish(*journal, "Q/LOST.REQ", "[SMS]\r\nData=lost\r\n");
    Publish(*journal, "Q/CUT.REQ", "[SMS]\r\nData=cut short\r\n");
    Publish(*journal, "Q/KEPT.REQ", "[SMS]\r\nData=kept\r\n");
    Publish(*journal, "Q/SENT.REQ", "[SMS]\r\nData=sent\r\n");
    Publish(*journal, "SMS-IN/MOVED.IN", "[SMS-IN]\r\nData=moved\r\n");
    Publish(*journal, "Q/AGAIN.REQ", "[SMS]\r\nData=first\r\n");
    Publish(*journal, "Q/ZEROED.REQ", "[SMS]\r\nData=zeroed\r\n");
    Publish(*journal, "Q/LONG.MMS", std::string(5000, 'm'));
    plat::RemoveFile(root() + "Q/SENT.REQ");
    journal->Done(root() + "Q/SENT.REQ");
    journal->Moved(root() + "SMS-IN/MOVED.IN", root() + "SMS-IN/MOVED.ERR");
    journal->Done(root() + "Q/AGAIN.REQ");
    plat::RemoveFile(root() + "Q/AGAIN.REQ");
    Publish(*journal, "Q/AGAIN.REQ", "[SMS]\r\nData=second\r\n");
    // A rewrite in place (retry state) that the journal never saw.
    ASSERT_TRUE(plat::WriteWholeFileAtomic(root() + "Q/KEPT.REQ",
                                           "[SMS]\r\nData=kept\r\nRetries=1\r\n"));
  }  // the cut: no checkpoint
  // What the disk lost: one file's name, one file's tail, the move's rename,
  // the second publication of a reused name, and the data of two files whose
  // sizes survived (all of one, the second block of the other).
  plat::RemoveFile(root() + "Q/LOST.REQ");
  ASSERT_TRUE(plat::WriteWholeFileAtomic(root() + "Q/ZEROED.REQ", std::string(20, '\0')));
  ASSERT_TRUE(plat::WriteWholeFileAtomic(root() + "Q/LONG.MMS", std::string(4096, 'm') + std::string(904, '\0')));
  ASSERT_TRUE(plat::WriteWholeFileAtomic(root() + "Q/CUT.REQ", "[SMS]\r\nDa"));
  plat::RemoveFile(root() + "SMS-IN/MOVED.IN");
  plat::RemoveFile(root() + "Q/AGAIN.REQ");

  auto journal = Open(report);
  ASSERT_TRUE(journal);
  EXPECT_EQ(Read("Q/LOST.REQ"), "[SMS]\r\nData=lost\r\n");
  EXPECT_EQ(Read("Q/CUT.REQ"), "[SMS]\r\nData=cut short\r\n");
  EXPECT_EQ(Read("Q/KEPT.REQ"), "[SMS]\r\nData=kept\r\nRetries=1\r\n");
  EXPECT_EQ(Read("Q/SENT.REQ"), "<missing>");
  EXPECT_EQ(Read("SMS-IN/MOVED.IN"), "<missing>");
  EXPECT_EQ(Read("SMS-IN/MOVED.ERR"), "[SMS-IN]\r\nData=moved\r\n");
  EXPECT_EQ(Read("Q/AGAIN.REQ"), "[SMS]\r\nData=second\r\n");
  EXPECT_EQ(Read("Q/ZEROED.REQ"), "[SMS]\r\nData=zeroed\r\n");
  EXPECT_EQ(Read("Q/LONG.MMS"), std::string(5000, 'm'));
  EXPECT_EQ(report.records, 12u);
  EXPECT_EQ(report.recovered, 6u);
  EXPECT_EQ(report.present, 1u);
  EXPECT_EQ(report.consumed, 1u);

  // Recovery ends with a checkpoint: a second start replays nothing.
  journal.reset();
  plat::RemoveFile(root() + "Q/LOST.REQ");
  journal = Open(report);
  EXPECT_EQ(report.records, 0u);
  EXPECT_EQ(Read("Q/LOST.REQ"), "<missing>");
}

// A start reads a segment only as far as its records go, in growing steps:
// records past the first step's end still come back.
TEST_F(JournalTest, RecordsBeyondTheFirstReadComeBack) {
  options_.segment_bytes = 8 * 1024 * 1024;
  const std::string payload(250 * 1024, 'x');
  JournalRecovery report;
  {
    auto journal = Open(report);
    ASSERT_TRUE(journal);
    for (int i = 0; i < 10; ++i) Publish(*journal, "Q/BIG" + std::to_string(i) + ".REQ", payload);
  }
  for (int i = 0; i < 10; ++i) plat::RemoveFile(root() + "Q/BIG" + std::to_string(i) + ".REQ");
  auto journal = Open(report);
  ASSERT_TRUE(journal);
  EXPECT_EQ(report.records, 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Read("Q/BIG" + std::to_string(i) + ".REQ"), payload) << i;
}

TEST_F(JournalTest, TornTailEndsTheReplay) {
  JournalRecovery report;
  {
    auto journal = Open(report);
    ASSERT_TRUE(journal);
    Publish(*journal, "Q/1.REQ", "[SMS]\r\nData=1\r\n");
    Publish(*journal, "Q/2.REQ", "[SMS]\r\nData=2\r\n");
    Publish(*journal, "Q/3.REQ", "[SMS]\r\nData=3\r\n");
  }
  for (const char* name : {"Q/1.REQ", "Q/2.REQ", "Q/3.REQ"}) plat::RemoveFile(root() + name);
  // The third record's last byte never reached the disk.
  plat::File segment;
  ASSERT_EQ(plat::OpenFile(root() + ".journal/gw/segment-00", plat::Access::ReadWrite,
                           plat::Share::ShareAll, plat::Disposition::OpenExisting, segment),
            plat::FileError::Ok);
  std::string image(4096, '\0');
  ASSERT_GT(segment.ReadAt(image.data(), image.size(), 0), 0);
  std::vector<JournalRecord> records = ReadJournalSegment(image);
  ASSERT_EQ(records.size(), 3u);
  size_t end = records[0].size + records[1].size + records[2].size;
  ASSERT_TRUE(segment.WriteAt("\0", 1, static_cast<int64_t>(end - 1)));
  auto journal = Open(report);
  EXPECT_EQ(report.recovered, 2u);
  EXPECT_EQ(Read("Q/1.REQ"), "[SMS]\r\nData=1\r\n");
  EXPECT_EQ(Read("Q/3.REQ"), "<missing>");
}

TEST_F(JournalTest, FullSegmentsAreReusedAfterACheckpoint) {
  options_.segment_bytes = 8192;  // about a dozen records a segment
  JournalRecovery report;
  const std::string text = "[SMS]\r\nData=" + std::string(500, 'x') + "\r\n";
  {
    auto journal = Open(report);
    ASSERT_TRUE(journal);
    for (int i = 0; i < 100; ++i) Publish(*journal, "Q/" + std::to_string(i) + ".REQ", text);
    // Two segments could not hold them: writers ran checkpoints themselves.
    EXPECT_GT(journal->checkpoints(), 3u);
  }
  for (int i = 0; i < 100; ++i) plat::RemoveFile(root() + "Q/" + std::to_string(i) + ".REQ");
  auto journal = Open(report);
  ASSERT_TRUE(journal);
  // Only the records after the last checkpoint come back, and the newest of
  // them all do (the files before it were flushed in place by the checkpoint).
  EXPECT_GT(report.recovered, 0u);
  EXPECT_LT(report.recovered, 30u);
  EXPECT_EQ(report.recovered, report.records);
  for (int i = 100 - static_cast<int>(report.recovered); i < 100; ++i) {
    EXPECT_EQ(Read("Q/" + std::to_string(i) + ".REQ"), text) << i;
  }
}

TEST_F(JournalTest, CheckpointLostInACrashReplaysHarmlessly) {
  JournalRecovery report;
  {
    auto journal = Open(report);
    Publish(*journal, "Q/A.REQ", "[SMS]\r\nData=a\r\n");
    Publish(*journal, "Q/B.REQ", "[SMS]\r\nData=b\r\n");
  }
  std::string before;
  ASSERT_TRUE(plat::ReadWholeFile(root() + ".journal/gw/checkpoint", before));
  plat::RemoveFile(root() + "Q/A.REQ");
  { auto journal = Open(report); }
  EXPECT_EQ(report.recovered, 1u);
  // The crash came after recovery's flush but before its checkpoint was
  // written; meanwhile B was sent and deleted without its done record.
  ASSERT_TRUE(plat::WriteWholeFileAtomic(root() + ".journal/gw/checkpoint", before));
  plat::RemoveFile(root() + "Q/B.REQ");
  auto journal = Open(report);
  EXPECT_EQ(report.records, 2u);
  EXPECT_EQ(report.present, 1u);    // A, not written twice
  EXPECT_EQ(report.recovered, 1u);  // B once more: a duplicate, never a loss
  EXPECT_EQ(Read("Q/A.REQ"), "[SMS]\r\nData=a\r\n");
}

// A note after the checkpoint comes back to its writer at the next start,
// in order, before recovery's checkpoint; one before it does not, and
// neither does one of the other program.
TEST_F(JournalTest, NotesAfterTheCheckpointComeBackInOrder) {
  JournalRecovery report;
  {
    auto journal = Open(report);
    ASSERT_TRUE(journal->Note(root() + "IDS", "old"));
    ASSERT_TRUE(journal->Checkpoint());
    ASSERT_TRUE(journal->Note(root() + "IDS", "first"));
    Publish(*journal, "Q/A.REQ", "[SMS]\r\nData=a\r\n");
    ASSERT_TRUE(journal->Note(root() + "IDS", std::string("sec\0ond", 7)));
    EXPECT_FALSE(journal->Note("/elsewhere/IDS", "x"));
    auto relay = Open(report, "relay");
    ASSERT_TRUE(relay->Note(root() + "IDS", "relay's"));
  }
  std::vector<std::pair<std::string, std::string>> notes;
  auto take = [&](const std::string& path, std::string_view payload) {
    notes.emplace_back(path, std::string(payload));
  };
  auto journal = Journal::Open(root(), root() + ".journal/gw/", {root() + ".journal/relay/"},
                               options_, report, take);
  ASSERT_TRUE(journal);
  EXPECT_EQ(report.records, 3u);
  EXPECT_EQ(report.notes, 2u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {root() + "IDS", "first"}, {root() + "IDS", std::string("sec\0ond", 7)}};
  EXPECT_EQ(notes, want);
  EXPECT_EQ(report.present, 1u);
  journal.reset();
  notes.clear();
  journal = Journal::Open(root(), root() + ".journal/gw/", {}, options_, report, take);
  EXPECT_TRUE(notes.empty());
}

TEST(JournalRecord, TextsRoundTripAndTruncatedListsFail) {
  const std::vector<std::string_view> texts = {"SMPP - h:1", "", std::string_view("a\0b", 3)};
  const std::string payload = EncodeJournalTexts(texts);
  std::vector<std::string_view> back;
  ASSERT_TRUE(DecodeJournalTexts(payload, back));
  EXPECT_EQ(back, texts);
  for (size_t cut = 1; cut < payload.size(); ++cut) {
    if (cut == 14 || cut == 18) continue;  // ends between whole texts
    EXPECT_FALSE(DecodeJournalTexts(payload.substr(0, cut), back)) << cut;
  }
}

TEST_F(JournalTest, DoneRecordOfTheOtherProgramCounts) {
  JournalRecovery report;
  {
    auto relay = Open(report, "relay");
    auto gateway = Open(report, "gw");
    Publish(*relay, "Q/MMSQ__x/1.REQ", "[SMS]\r\nData=1\r\n");
    Publish(*relay, "Q/MMSQ__x/2.REQ", "[SMS]\r\nData=2\r\n");
    plat::RemoveFile(root() + "Q/MMSQ__x/1.REQ");
    gateway->Done(root() + "Q/MMSQ__x/1.REQ");
  }
  plat::RemoveFile(root() + "Q/MMSQ__x/2.REQ");
  auto relay = Open(report, "relay", {root() + ".journal/gw/"});
  EXPECT_EQ(report.recovered, 1u);
  EXPECT_EQ(Read("Q/MMSQ__x/1.REQ"), "<missing>");
  EXPECT_EQ(Read("Q/MMSQ__x/2.REQ"), "[SMS]\r\nData=2\r\n");
}

// The other program is usually running when one starts: its segments are
// read beside it, whatever it holds them with.
TEST_F(JournalTest, DoneRecordOfTheOtherProgramCountsWhileItRuns) {
  JournalRecovery report;
  auto gateway = Open(report, "gw");
  ASSERT_TRUE(gateway);
  {
    auto relay = Open(report, "relay");
    Publish(*relay, "Q/MMSQ__x/1.REQ", "[SMS]\r\nData=1\r\n");
    plat::RemoveFile(root() + "Q/MMSQ__x/1.REQ");
    gateway->Done(root() + "Q/MMSQ__x/1.REQ");
    Publish(*gateway, "Q/G.REQ", "[SMS]\r\nData=g\r\n");  // its group writes the done record
  }
  auto relay = Open(report, "relay", {root() + ".journal/gw/"});
  EXPECT_EQ(report.records, 1u);
  EXPECT_EQ(Read("Q/MMSQ__x/1.REQ"), "<missing>");
}

TEST_F(JournalTest, ConcurrentWritersShareFlushesAndAllComeBack) {
  options_.max_flushes = 1;
  JournalRecovery report;
  constexpr int kThreads = 8, kEach = 40;
  uint64_t flushes = 0;
  {
    auto journal = Open(report);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          std::string name = "Q/" + std::to_string(t) + "-" + std::to_string(i) + ".REQ";
          Publish(*journal, name, "[SMS]\r\nData=" + name + "\r\n");
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    flushes = journal->flushes();
  }
  EXPECT_LE(flushes, uint64_t{kThreads * kEach});
  std::vector<plat::DirEntry> entries;
  ASSERT_TRUE(plat::ScanDirectory(root() + "Q/", "*.REQ", entries));
  for (const plat::DirEntry& entry : entries) plat::RemoveFile(root() + "Q/" + entry.name);
  auto journal = Open(report);
  EXPECT_EQ(report.recovered, uint64_t{kThreads * kEach});
  EXPECT_EQ(Read("Q/7-39.REQ"), "[SMS]\r\nData=Q/7-39.REQ\r\n");
}

// Counters a writer names are flushed with its record, in its group's
// flush; one that cannot be flushed fails its own writer only, never the
// others of the group, whose records stay valid.
TEST_F(JournalTest, FilesFlushedWithARecordAnswerTheirOwnWriter) {
  JournalRecovery report;
  auto journal = Open(report);
  const std::string shared = root() + "USERS/a/SMS.CTR";
  plat::CreateDirectoryPath(shared);
  ASSERT_EQ(plat::PublishFile(root() + "USERS/a/", "SMS.CTR", "12345678"), plat::FileError::Ok);
  plat::CreateDirectoryPath(root() + "Q/");
  constexpr int kThreads = 8, kEach = 20;
  std::atomic<int> refused{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const bool broken = t == 0 && i % 4 == 0;
        const std::vector<std::string> counters{
            shared, broken ? root() + "USERS/gone/SMS.CTR" : shared};
        const std::string path = root() + "Q/" + std::to_string(t) + "-" + std::to_string(i);
        plat::UnflushedFile file;
        if (plat::PublishFileUnflushed(root() + "Q/", path.substr(root().size() + 2), "x",
                                       file) != plat::FileError::Ok) {
          ++wrong;
          continue;
        }
        const bool ok = journal->Publish(path, "x", &counters);
        if (!ok) ++refused;
        if (ok == broken || (!ok && errno != ENOENT)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(refused.load(), kEach / 4);
  EXPECT_FALSE(journal->failed());
}

// A request's batch of files is one record each, written and flushed in one
// group of the journal instead of a flush of the file system; after a power
// cut the files come back unless they left with a done record. A file the
// batch withdrew before its commit has no record and never comes back.
TEST_F(JournalTest, BatchComesBackFromItsRecordsUnlessDone) {
  if (plat::OnMemoryFileSystem(root())) GTEST_SKIP() << "no disk-backed temporary directory";
  JournalRecovery report;
  const std::string stored(std::string("\x8c\x80\0body", 7));
  {
    auto journal = Open(report);
    ASSERT_TRUE(journal);
    QueueFileBatch batch(journal.get());
    const uint64_t journal_flushes = journal->flushes();
    const uint64_t file_system_flushes = QueueCommitGroup().flushes();
    ASSERT_EQ(batch.Place(root() + "STORE/a/", "M.MMS", stored), plat::FileError::Ok);
    ASSERT_EQ(batch.Place(root() + "STORE/a/", "M.INI", "[Message]\r\n"), plat::FileError::Ok);
    ASSERT_EQ(batch.Place(root() + "Q/MMSQ__x/", "N.REQ", "[SMS]\r\nData=n\r\n"),
              plat::FileError::Ok);
    ASSERT_EQ(batch.Place(root() + "VASPQ/b/", "P.INI", "[Routing]\r\n"), plat::FileError::Ok);
    EXPECT_TRUE(batch.Withdraw(root() + "VASPQ/b/", "P.INI"));
    ASSERT_TRUE(batch.Commit());
    EXPECT_EQ(journal->flushes(), journal_flushes + 1);
    EXPECT_EQ(QueueCommitGroup().flushes(), file_system_flushes);
    // The notification was sent and deleted.
    plat::RemoveFile(root() + "Q/MMSQ__x/N.REQ");
    journal->Done(root() + "Q/MMSQ__x/N.REQ");
  }  // the cut, which lost the stored message's files
  plat::RemoveFile(root() + "STORE/a/M.MMS");
  plat::RemoveFile(root() + "STORE/a/M.INI");
  auto journal = Open(report);
  ASSERT_TRUE(journal);
  EXPECT_EQ(report.records, 4u);
  EXPECT_EQ(report.recovered, 2u);
  EXPECT_EQ(report.consumed, 1u);
  EXPECT_EQ(Read("STORE/a/M.MMS"), stored);
  EXPECT_EQ(Read("STORE/a/M.INI"), "[Message]\r\n");
  EXPECT_EQ(Read("Q/MMSQ__x/N.REQ"), "<missing>");
  EXPECT_EQ(Read("VASPQ/b/P.INI"), "<missing>");
}

// What the journal cannot stand for sends the whole batch to the file
// system's flush; the next commit of the batch uses the journal again.
TEST_F(JournalTest, BatchTheJournalDoesNotCoverFlushesTheFileSystem) {
  if (plat::OnMemoryFileSystem(root())) GTEST_SKIP() << "no disk-backed temporary directory";
  plat::test::ScratchDir outside;
  JournalRecovery report;
  auto journal = Open(report);
  ASSERT_TRUE(journal);
  QueueFileBatch batch(journal.get());
  const std::string queue = root() + "Q/";
  struct Case {
    const char* what;
    std::function<void(int)> place;  // beside a file the journal covers
  } cases[] = {
      {"a file too large for a record",
       [&](int n) {
         EXPECT_EQ(batch.Place(queue, std::to_string(n) + ".MMS",
                               std::string(options_.segment_bytes / 4, 'x')),
                   plat::FileError::Ok);
       }},
      {"a file outside the data directory",
       [&](int n) {
         EXPECT_EQ(batch.Place(outside.path(), std::to_string(n) + ".REQ", "[SMS]\r\n"),
                   plat::FileError::Ok);
       }},
      {"a change made outside the batch", [&](int) { batch.Cover(queue); }},
  };
  int n = 0;
  for (const Case& test : cases) {
    uint64_t journal_flushes = journal->flushes();
    uint64_t file_system_flushes = QueueCommitGroup().flushes();
    ASSERT_EQ(batch.Place(queue, std::to_string(++n) + ".REQ", "[SMS]\r\n"),
              plat::FileError::Ok);
    test.place(++n);
    EXPECT_TRUE(batch.Commit()) << test.what;
    EXPECT_EQ(journal->flushes(), journal_flushes) << test.what;
    EXPECT_GT(QueueCommitGroup().flushes(), file_system_flushes) << test.what;

    file_system_flushes = QueueCommitGroup().flushes();
    ASSERT_EQ(batch.Place(queue, std::to_string(++n) + ".REQ", "[SMS]\r\n"),
              plat::FileError::Ok);
    EXPECT_TRUE(batch.Commit()) << test.what;
    EXPECT_EQ(journal->flushes(), journal_flushes + 1) << test.what;
    EXPECT_EQ(QueueCommitGroup().flushes(), file_system_flushes) << test.what;
  }
}

// The counters a request charged are flushed in the batch's journal flush
// and covered; when one cannot be flushed there, the batch falls back to
// the file systems' flush (as a single file does), which covers it.
TEST_F(JournalTest, BatchFlushesTheRequestsCountersWithItsRecords) {
  if (plat::OnMemoryFileSystem(root())) GTEST_SKIP() << "no disk-backed temporary directory";
  JournalRecovery report;
  auto journal = Open(report);
  ASSERT_TRUE(journal);
  const std::string counter = root() + "USERS/a/SMS.CTR";
  plat::CreateDirectoryPath(counter);
  struct Case {
    const char* what;
    bool counter_removed;  // before the commit, so its flush fails
  } cases[] = {{"counter flushed", false}, {"counter flush fails", true}};
  int n = 0;
  for (const Case& test : cases) {
    ASSERT_TRUE(plat::WriteWholeFileAtomic(counter, "12345678"));
    ChargeFlushes charges;
    int64_t left = 0;
    ASSERT_EQ(AdjustCreditFile(counter, 1, false, 0, left), CreditResult::Adjusted);
    ASSERT_EQ(charges.pending(), 1u);
    QueueFileBatch batch(journal.get());
    const std::string first = std::to_string(++n) + ".REQ";
    const std::string second = std::to_string(++n) + ".REQ";
    ASSERT_EQ(batch.Place(root() + "Q/", first, "[SMS]\r\n"), plat::FileError::Ok);
    ASSERT_EQ(batch.Place(root() + "Q/", second, "[SMS]\r\n"), plat::FileError::Ok);
    if (test.counter_removed) plat::RemoveFile(counter);
    const uint64_t journal_flushes = journal->flushes();
    const uint64_t file_system_flushes = QueueCommitGroup().flushes();
    const bool ok = batch.Commit();
    const int error = errno;
    EXPECT_EQ(journal->flushes(), journal_flushes + 1) << test.what;
    EXPECT_EQ(QueueCommitGroup().flushes(), file_system_flushes + (test.counter_removed ? 1 : 0))
        << test.what;
    EXPECT_TRUE(ok) << test.what;
    EXPECT_EQ(error, 0) << test.what;
    EXPECT_EQ(charges.pending(), 0u) << test.what;
    EXPECT_TRUE(plat::FileExists(root() + "Q/" + first)) << test.what;
    EXPECT_TRUE(plat::FileExists(root() + "Q/" + second)) << test.what;
  }
  EXPECT_FALSE(journal->failed());
}

// A day counter a request counted in is recorded with its files (its
// floor), not flushed: after a power cut recovery raises the slot to the
// count the request left, never lowers a later count, and makes a counter
// the cut took away again. A counter whose count was taken back in the
// scope is flushed as before.
TEST_F(JournalTest, DayCountersComeBackFromTheirFloors) {
  if (plat::OnMemoryFileSystem(root())) GTEST_SKIP() << "no disk-backed temporary directory";
  const QuotaDate date{2026, 3, 2};
  auto counter = [&](const std::string& account) {
    return root() + "USERS/" + account + "/2026.QTA";
  };
  auto today = [&](const std::string& account) {
    uint32_t count = 0;
    EXPECT_EQ(CheckQuotaFile(counter(account), date, kNoQuotaLimit, kNoQuotaLimit, 0, true, 0,
                             &count),
              QuotaResult::Allowed);
    return count;
  };
  JournalRecovery report;
  {
    auto journal = Open(report);
    ASSERT_TRUE(journal);
    int n = 0;
    for (const char* account : {"lost", "later", "gone", "undone"}) {
      ChargeFlushes charges;
      ASSERT_EQ(CheckQuotaFile(counter(account), date, kNoQuotaLimit, kNoQuotaLimit, 3, false, 0),
                QuotaResult::Allowed);
      if (std::string(account) == "undone") {
        charges.Undo();
        EXPECT_TRUE(charges.floors().empty());
      } else {
        EXPECT_EQ(charges.floors().size(), 1u);
      }
      QueueFileBatch batch(journal.get());
      ASSERT_EQ(batch.Place(root() + "Q/", std::to_string(++n) + ".REQ", "[SMS]\r\n"),
                plat::FileError::Ok);
      ASSERT_TRUE(batch.Commit());
      EXPECT_EQ(charges.pending(), 0u);
      EXPECT_TRUE(charges.floors().empty());
    }
  }  // the cut: no checkpoint
  // What the disk lost or others did: one count gone, a later count of the
  // other program, a counter file gone.
  const std::vector<uint8_t> zeros(366 * 4, 0);
  ASSERT_TRUE(plat::WriteWholeFileAtomic(counter("lost"),
                                         std::string(zeros.begin(), zeros.end())));
  ASSERT_EQ(CheckQuotaFile(counter("later"), date, kNoQuotaLimit, kNoQuotaLimit, 7, false, 0),
            QuotaResult::Allowed);
  plat::RemoveFile(counter("gone"));

  auto journal = Open(report);
  ASSERT_TRUE(journal);
  EXPECT_EQ(report.counters, 3u);
  EXPECT_EQ(report.failed, 0u);
  EXPECT_EQ(today("lost"), 3u);
  EXPECT_EQ(today("later"), 10u);
  EXPECT_EQ(today("gone"), 3u);
  EXPECT_EQ(today("undone"), 0u);
}

TEST_F(JournalTest, UnsafeRecordPathIsNeverWritten) {
  JournalRecovery report;
  {
    auto journal = Open(report);
    Publish(*journal, "Q/A.REQ", "x");
  }
  // A record that names a path outside the data directory, with a valid
  // check value (someone wrote it into the folder).
  std::string evil = Record(2, "../escaped", "x");
  plat::File segment;
  ASSERT_EQ(plat::OpenFile(root() + ".journal/gw/segment-00", plat::Access::ReadWrite,
                           plat::Share::ShareAll, plat::Disposition::OpenExisting, segment),
            plat::FileError::Ok);
  ASSERT_TRUE(segment.WriteAt(evil.data(), evil.size(),
                              static_cast<int64_t>(Record(1, "Q/A.REQ", "x").size())));
  auto journal = Open(report);
  EXPECT_EQ(report.failed, 1u);
  EXPECT_FALSE(plat::FileExists(root() + "../escaped"));
}

TEST_F(JournalTest, SegmentsThatCannotBePreallocatedOpenNothing) {
  options_.segment_bytes = int64_t{1} << 50;
  JournalRecovery report;
  EXPECT_FALSE(Open(report));
}

}  // namespace
}  // namespace common
