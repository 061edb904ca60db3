// Queue file writing, publication, claiming and deletion.
#include <sys/time.h>

#include <gtest/gtest.h>

#include <string>

#include "common/queue/commit_group.h"
#include "common/queue/queue_file_claim.h"
#include "common/queue/queue_file_writer.h"
#include "platform/file.h"
#include "platform/test_support.h"

namespace common {
namespace {

// A value keeps to its own line: Add drops CR, LF and NUL, while AddEscaped writes CR and LF as
// backslash escapes and drops the trailing NUL, as the expected text shows.
TEST(QueueFileText, LinesStayLinesWhateverTheValues) {
  QueueFileText text;
  EXPECT_TRUE(text.Add("PhoneNumber", "447700900123"));
  // A value cannot add a line: CR, LF and NUL go, the rest stays.
  EXPECT_TRUE(text.Add("Sender", std::string("A\r\nSubmitUser=bob\0x", 20)));
  EXPECT_TRUE(text.AddEscaped("Data", std::string("one\r\ntwo\0", 9)));
  // AddHexByte writes two hex digits, so 0x8 becomes "08".
  EXPECT_TRUE(text.AddHexByte("dcs", 0x8));
  EXPECT_TRUE(text.AddNumber("Count", 12));
  EXPECT_TRUE(text.AddFlag("ReceiptRequested", true));
  // A false flag and an empty AddIfSet value add no line, so the expected text ends at
  // ReceiptRequested=Yes.
  EXPECT_TRUE(text.AddFlag("ReplyRequested", false));
  EXPECT_TRUE(text.AddIfSet("Validity", ""));
  EXPECT_EQ(text.text(),
            "[SMS]\r\nPhoneNumber=447700900123\r\nSender=ASubmitUser=bobx\r\n"
            "Data=one\\r\\ntwo\r\ndcs=08\r\nCount=12\r\nReceiptRequested=Yes\r\n");
  // The default section is "[SMS]"; kInboundSection gives the "[SMS-IN]" header of received files.
  EXPECT_EQ(QueueFileText(kInboundSection).text(), "[SMS-IN]\r\n");
}

TEST(QueueFileText, RefusesKeysThatWouldChangeTheFile) {
  // Empty keys, keys with a leading space, a bracket, '=', CR or LF are refused, and a refused Add
  // leaves only the header.
  const char* bad[] = {"", " Sender", "[SMS]", "SubmitUser=bob", "A\rB", "A\nB"};
  for (const char* key : bad) {
    QueueFileText text;
    EXPECT_FALSE(text.Add(key, "x")) << key;
    EXPECT_EQ(text.text(), "[SMS]\r\n") << key;
  }
  // A NUL inside a key is refused, while underscores and digits are accepted.
  EXPECT_FALSE(IsValidQueueKey(std::string("A\0B", 3)));
  EXPECT_TRUE(IsValidQueueKey("SMPPOption_0x1403"));
}

TEST(PublishQueueFile, CreatesTheDirectoryAndNeverOverwrites) {
  plat::test::ScratchDir scratch;
  std::string dir = scratch / "Q/RT_-_a_-_/";
  // The sub-queue directory does not exist yet; PublishQueueFile creates it and tries once more.
  ASSERT_EQ(PublishQueueFile(dir, "A.REQ", "[SMS]\r\nPhoneNumber=1\r\n"), plat::FileError::Ok);
  // The second publication gets Exists and writes nothing, so the first text is still read back
  // below.
  EXPECT_EQ(PublishQueueFile(dir, "A.REQ", "[SMS]\r\nPhoneNumber=2\r\n"),
            plat::FileError::Exists);
  std::string data;
  ASSERT_TRUE(plat::ReadWholeFile(dir + "A.REQ", data));
  EXPECT_EQ(data, "[SMS]\r\nPhoneNumber=1\r\n");

  int n = 0;
  std::string path;
  // The first name A.REQ is taken, so next_name is called a second time and B.REQ is used: n ends
  // at 2 and path is the full path.
  ASSERT_TRUE(PublishNewQueueFile(
      dir, "x", [&] { return ++n == 1 ? std::string("A.REQ") : std::string("B.REQ"); }, path));
  EXPECT_EQ(path, dir + "B.REQ");
  EXPECT_EQ(n, 2);
  // Each of the 3 attempts gives a taken name, so the call fails.
  EXPECT_FALSE(PublishNewQueueFile(dir, "x", [] { return std::string("A.REQ"); }, path, 3));
}

TEST(QueueFileBatch, SeveralDirectoriesOneCommit) {
  plat::test::ScratchDir scratch;
  const std::string a = scratch / "A/";
  const std::string b = scratch / "B/C/";
  QueueFileBatch batch;
  // The group's flush count taken before lets the commit be checked to cost at most one flush for
  // both directories.
  const uint64_t before = QueueCommitGroup().flushes();
  ASSERT_EQ(batch.Place(a, "1.req", "one"), plat::FileError::Ok);
  ASSERT_EQ(batch.Place(b, "2.req", "two"), plat::FileError::Ok);
  EXPECT_EQ(batch.Place(a, "1.req", "again"), plat::FileError::Exists);
  std::string path;
  int n = 0;
  // PlaceNew skips the taken 1.req and uses 3.req.
  ASSERT_TRUE(batch.PlaceNew(a, "three", [&] { return ++n == 1 ? "1.req" : "3.req"; }, path));
  EXPECT_EQ(path, a + "3.req");
  // Visible before the commit, as a claim by share mode expects.
  std::string data;
  ASSERT_TRUE(plat::ReadWholeFile(b + "2.req", data));
  EXPECT_EQ(data, "two");
  // Only the three successful placements count; the refused one does not.
  EXPECT_EQ(batch.placed(), 3u);
  EXPECT_TRUE(batch.Commit());
  EXPECT_LE(QueueCommitGroup().flushes(), before + 1);
  ASSERT_TRUE(plat::ReadWholeFile(a + "1.req", data));
  EXPECT_EQ(data, "one");
}

// Moves both access and modification times of path back by seconds.
void SetAge(const std::string& path, long seconds) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  utimes(path.c_str(), times);
}

TEST(ClaimQueueFile, OneHolderAtATimeAndOnlyItDeletes) {
  plat::test::ScratchDir scratch;
  std::string path = scratch / "A.REQ";
  ASSERT_EQ(PublishQueueFile(scratch.path(), "A.REQ", "[SMS]\r\nPhoneNumber=1\r\n"),
            plat::FileError::Ok);
  plat::File first;
  plat::File second;
  ASSERT_EQ(ClaimQueueFile(path, first), ClaimResult::Claimed);
  // While the first holder has the file, a second claim gets Busy and leaves its handle closed.
  EXPECT_EQ(ClaimQueueFile(path, second), ClaimResult::Busy);
  EXPECT_FALSE(second.IsOpen());

  // 7 is the length of "[SMS]\r\n": the header is kept and everything after it is replaced.
  ASSERT_TRUE(RewriteClaimedFile(first, 7, "PhoneNumber=2\r\n"));
  std::string data;
  ASSERT_TRUE(first.ReadAll(data));
  EXPECT_EQ(data, "[SMS]\r\nPhoneNumber=2\r\n");

  // Deleting through the holder closes it and removes the file, so a later claim reports Gone.
  EXPECT_TRUE(DeleteClaimedFile(first));
  EXPECT_FALSE(first.IsOpen());
  EXPECT_FALSE(plat::FileExists(path));
  EXPECT_EQ(ClaimQueueFile(path, second), ClaimResult::Gone);
}

TEST(ClaimQueueFile, AnEmptyFileIsLeftToItsWriterForAFewSeconds) {
  plat::test::ScratchDir scratch;
  std::string path = scratch / "E.REQ";
  ASSERT_TRUE(plat::WriteWholeFileAtomic(path, ""));
  plat::File file;
  // An empty file counts as Young until it is more than kYoungEmptyFileSeconds old.
  EXPECT_EQ(ClaimQueueFile(path, file), ClaimResult::Young);
  EXPECT_FALSE(file.IsOpen());
  SetAge(path, kYoungEmptyFileSeconds + 1);
  EXPECT_EQ(ClaimQueueFile(path, file), ClaimResult::Claimed);
}

TEST(ClaimQueueFile, TheSizeCapIsTheCallers) {
  plat::test::ScratchDir scratch;
  std::string path = scratch / "0000ABCD.RFC";
  ASSERT_TRUE(plat::WriteWholeFileAtomic(path, std::string(kMaxQueueFileBytes + 1, 'x')));
  plat::File file;
  // A file one byte over the default cap is claimed when the caller passes kMaxMailQueueFileBytes,
  // but is Refused under the default cap and leaves 0000ABCD.ERR in place of its name.
  ASSERT_EQ(ClaimQueueFile(path, file, kMaxMailQueueFileBytes), ClaimResult::Claimed);
  file.Close();
  EXPECT_EQ(ClaimQueueFile(path, file), ClaimResult::Refused);
  EXPECT_FALSE(plat::FileExists(path));
  EXPECT_TRUE(plat::FileExists(scratch / "0000ABCD.ERR"));
}

}  // namespace
}  // namespace common
