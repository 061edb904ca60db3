// The bounded read of regular files: what a name that is not a plain file
// gets, and the bound held at the open and while reading.
#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include "platform/test_support.h"

namespace plat {
namespace {

using test::MakeFile;
using test::ScratchDir;

TEST(RegularFileTest, OnlyARegularFileWithinTheBoundIsRead) {
  ScratchDir dir;
  ASSERT_TRUE(MakeFile(dir / "plain", "abc"));
  ASSERT_TRUE(MakeFile(dir / "outside", "secret"));
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
  // A link to /dev/zero names a device that never ends, so even when followed it must be refused
  // as not regular.
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
  // The table expects NotRegular rather than NotFound here under Refuse, although the link names
  // nothing.
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  // The FIFO has no writer, so an open that waited for one would hang the test instead of giving
  // NotRegular at once.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  const struct {
    const char* name;
    Links links;
    // The bound passed as max_bytes; "plain" holds 3 bytes, so a bound of 3 reads it and 2 gives
    // TooLarge.
    uint64_t max;
    ReadFileStatus expected;
    const char* contents;
  } cases[] = {
      {"plain", Links::Refuse, 3, ReadFileStatus::Ok, "abc"},
      {"plain", Links::Refuse, 2, ReadFileStatus::TooLarge, ""},
      {"missing", Links::Refuse, 100, ReadFileStatus::NotFound, ""},
      {"missing/below", Links::Refuse, 100, ReadFileStatus::NotFound, ""},
      {"link", Links::Refuse, 100, ReadFileStatus::NotRegular, ""},
      {"link", Links::Follow, 100, ReadFileStatus::Ok, "secret"},
      {"dangling", Links::Refuse, 100, ReadFileStatus::NotRegular, ""},
      {"zero", Links::Refuse, 100, ReadFileStatus::NotRegular, ""},
      {"zero", Links::Follow, 100, ReadFileStatus::NotRegular, ""},
      {"fifo", Links::Refuse, 100, ReadFileStatus::NotRegular, ""},  // no writer: must not wait for one
      {"fifo", Links::Follow, 100, ReadFileStatus::NotRegular, ""},
      {"folder", Links::Refuse, 100, ReadFileStatus::NotRegular, ""},
      {"folder", Links::Follow, 100, ReadFileStatus::NotRegular, ""},
  };
  for (const auto& c : cases) {
    for (Share share : {Share::ShareAll, Share::ShareRead}) {
      SCOPED_TRACE(std::string(c.name) + (c.links == Links::Follow ? " followed" : "") +
                   (share == Share::ShareRead ? " shared" : ""));
      // out starts non-empty so that each case also shows out is cleared, whatever the result.
      std::string out = "old";
      EXPECT_EQ(ReadRegularFile(dir / c.name, c.max, out, c.links, share), c.expected);
      EXPECT_EQ(out, c.contents);
    }
  }
}

// A regular file may hold more than its size says (those of /proc say 0):
// the bound holds while reading, not only at the open.
TEST(RegularFileTest, TheBoundHoldsWhileReading) {
  std::string out;
  // /proc/self/status reports size 0 at the open, so the 16-byte bound passes the open check and
  // only the read loop finds it too large.
  EXPECT_EQ(ReadRegularFile("/proc/self/status", 16, out, Links::Follow), ReadFileStatus::TooLarge);
  EXPECT_TRUE(out.empty());
  // With a 1 MiB bound the whole text comes through; VmRSS is one of its fields.
  EXPECT_EQ(ReadRegularFile("/proc/self/status", 1 << 20, out, Links::Follow), ReadFileStatus::Ok);
  EXPECT_NE(out.find("VmRSS"), std::string::npos);
}

TEST(RegularFileTest, ReadsUnderTheShareModesAndTellsTheIdentityRead) {
  ScratchDir dir;
  const std::string path = dir / "USERS.DAT";
  ASSERT_TRUE(MakeFile(path, "records"));
  std::string out;
  FileIdentity read;
  ASSERT_EQ(ReadRegularFile(path, 100, out, Links::Refuse, Share::ShareRead, &read), ReadFileStatus::Ok);
  FileIdentity now;
  // A fresh look at the same path must give the identity the read reported.
  ASSERT_TRUE(GetFileIdentity(path, now));
  EXPECT_EQ(read, now);

  // A ShareNone writer holds the file, so both a shared-lock read and a lockless ShareAll read
  // meet a sharing violation.
  File writer;
  ASSERT_EQ(OpenFile(path, Access::ReadWrite, Share::ShareNone, Disposition::OpenExisting, writer),
            FileError::Ok);
  EXPECT_EQ(ReadRegularFile(path, 100, out, Links::Refuse, Share::ShareRead, &read),
            ReadFileStatus::SharingViolation);
  // A failed read resets identity to the default instead of leaving the earlier read's value.
  EXPECT_EQ(read, FileIdentity());
  EXPECT_EQ(ReadRegularFile(path, 100, out, Links::Refuse, Share::ShareAll), ReadFileStatus::SharingViolation);
}

}  // namespace
}  // namespace plat
