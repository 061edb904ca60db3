// Share modes, publishing and directory scans.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "platform/test_support.h"

namespace plat {
namespace {

using test::HelperProcess;
using test::MakeFile;
using test::ScratchDir;

// ReadWholeFile's result is ignored, so an unreadable or missing file yields an empty string and
// shows up as a mismatch in the comparison.
std::string Contents(const std::string& path) {
  std::string out;
  ReadWholeFile(path, out);
  return out;
}

// One row of the share table: the first open is held while the second is tried, and expected is
// the second open's result.
struct ShareCase {
  Access first_access;
  Share first_share;
  Access second_access;
  Share second_share;
  FileError expected;
};

TEST(FileShareTest, SecondOpenInSameProcessFollowsShareModes) {
  const ShareCase cases[] = {
      // A reader that shares reading admits other readers, keeps writers out.
      {Access::Read, Share::ShareRead, Access::Read, Share::ShareRead, FileError::Ok},
      {Access::Read, Share::ShareRead, Access::Read, Share::ShareAll, FileError::Ok},
      {Access::Read, Share::ShareRead, Access::Write, Share::ShareAll, FileError::SharingViolation},
      {Access::Read, Share::ShareRead, Access::ReadWrite, Share::ShareNone, FileError::SharingViolation},
      // An exclusive claim keeps everybody out, whatever they share.
      {Access::ReadWrite, Share::ShareNone, Access::Read, Share::ShareAll, FileError::SharingViolation},
      {Access::ReadWrite, Share::ShareNone, Access::Read, Share::ShareRead, FileError::SharingViolation},
      {Access::Read, Share::ShareNone, Access::Read, Share::ShareAll, FileError::SharingViolation},
      {Access::Write, Share::ShareRead, Access::Read, Share::ShareRead, FileError::SharingViolation},
      // Full sharing on both sides never conflicts.
      {Access::ReadWrite, Share::ShareAll, Access::ReadWrite, Share::ShareAll, FileError::Ok},
  };
  ScratchDir dir;
  std::string path = dir / "A.REQ";
  ASSERT_TRUE(MakeFile(path, "x"));
  int index = 0;
  // first and second are declared inside the loop, so both close at the end of each row and the
  // next row starts with no lock on the file.
  for (const ShareCase& c : cases) {
    // The row index is attached to any failure, so a broken row can be told apart from the others.
    SCOPED_TRACE(index++);
    File first, second;
    ASSERT_EQ(OpenFile(path, c.first_access, c.first_share, Disposition::OpenExisting, first),
              FileError::Ok);
    EXPECT_EQ(OpenFile(path, c.second_access, c.second_share, Disposition::OpenExisting, second),
              c.expected);
    // A refused open must leave second closed, and a successful one must leave it open.
    EXPECT_EQ(second.IsOpen(), c.expected == FileError::Ok);
  }
  // Closing the claim frees the file.
  File again;
  // Every handle of the loop has been destroyed by now, so an exclusive claim succeeding shows
  // that locks end with their File.
  EXPECT_EQ(OpenFile(path, Access::ReadWrite, Share::ShareNone, Disposition::OpenExisting, again),
            FileError::Ok);
}

TEST(FileShareTest, ALogIsReadBesideItsAppendingWriter) {
  ScratchDir dir;
  const std::string path = dir / "SMSOUT-20261213.LOG";
  File writer;
  // Writing with ShareRead takes an exclusive lock, which refuses even a ShareAll reader going
  // through OpenFile.
  ASSERT_EQ(OpenFile(path, Access::ReadWrite, Share::ShareRead, Disposition::OpenAlways, writer),
            FileError::Ok);
  ASSERT_TRUE(writer.Write("line 1\r\n"));
  File reader;
  // The writer's lock keeps OpenFile's readers out...
  EXPECT_EQ(OpenFile(path, Access::Read, Share::ShareAll, Disposition::OpenExisting, reader),
            FileError::SharingViolation);
  // ...but not one that only reads beside it; the writer goes on.
  ASSERT_EQ(OpenBesideAppendingWriter(path, reader), FileError::Ok);
  // This write comes after the reader opened; ReadAll starts at offset 0, so the reader sees both
  // lines.
  ASSERT_TRUE(writer.Write("line 2\r\n"));
  std::string text;
  ASSERT_TRUE(reader.ReadAll(text));
  EXPECT_EQ(text, "line 1\r\nline 2\r\n");
  // reader is reused here, and the missing path gives NotFound.
  EXPECT_EQ(OpenBesideAppendingWriter(dir / "missing.LOG", reader), FileError::NotFound);
}

TEST(FileShareTest, ClaimByAnotherProcessIsSharingViolationUntilItDies) {
  ScratchDir dir;
  std::string path = dir / "B.REQ";
  ASSERT_TRUE(MakeFile(path, "keep me"));
  // claim is static so it outlives the lambda; a local would close on return and drop the lock the
  // checks below rely on.
  HelperProcess holder([&] {
    static File claim;
    return OpenFile(path, Access::ReadWrite, Share::ShareNone, Disposition::OpenExisting, claim) ==
           FileError::Ok;
  });
  ASSERT_TRUE(holder.ready());

  File f;
  EXPECT_EQ(OpenFile(path, Access::Read, Share::ShareRead, Disposition::OpenExisting, f),
            FileError::SharingViolation);
  // Truncating dispositions must not touch the data of a file they cannot claim.
  EXPECT_EQ(OpenFile(path, Access::Write, Share::ShareNone, Disposition::CreateAlways, f),
            FileError::SharingViolation);
  EXPECT_EQ(OpenFile(path, Access::Write, Share::ShareNone, Disposition::TruncateExisting, f),
            FileError::SharingViolation);
  // The unchanged text shows that truncation is done only after the lock is won.
  EXPECT_EQ(Contents(path), "keep me");

  // The helper's lock belongs to its open, so ending the process frees the file; Size 0 then
  // proves the truncation ran.
  holder.Kill();
  EXPECT_EQ(OpenFile(path, Access::Write, Share::ShareNone, Disposition::TruncateExisting, f),
            FileError::Ok);
  EXPECT_EQ(f.Size(), 0);
}

// A waiting open takes the file once its holder in this process closes it
// (many waiters, each gets its turn); with nobody letting go it gives up at
// its limit with SharingViolation.
TEST(FileShareTest, WaitingOpenTakesTheFileWhenItsHolderLetsGo) {
  ScratchDir dir;
  const std::string path = dir / "1.QTA";
  ASSERT_TRUE(MakeFile(path, "0"));
  File held;
  ASSERT_EQ(OpenFile(path, Access::ReadWrite, Share::ShareRead, Disposition::OpenExisting, held),
            FileError::Ok);
  File other;
  // held is never closed during this call, so the 20 ms wait runs out with SharingViolation.
  EXPECT_EQ(OpenFileWaiting(path, Access::ReadWrite, Share::ShareRead,
                            Disposition::OpenExisting, other, 20),
            FileError::SharingViolation);

  // Each waiter asks for ReadWrite with ShareRead, an exclusive lock, so only one holds the file
  // at a time; mine closes as its lambda ends, which lets the next waiter in.
  constexpr int kWaiters = 6;
  std::atomic<int> got{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      File mine;
      if (OpenFileWaiting(path, Access::ReadWrite, Share::ShareRead, Disposition::OpenExisting,
                          mine, 120000) == FileError::Ok) {
        ++got;
      }
    });
  }
  // Until this close every waiter is refused; it starts the chain of handovers.
  held.Close();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(got.load(), kWaiters);
}

TEST(FileTest, DispositionsAndReadWrite) {
  ScratchDir dir;
  std::string path = dir / "C.TXT";
  File f;
  EXPECT_EQ(OpenFile(path, Access::Read, Share::ShareAll, Disposition::OpenExisting, f),
            FileError::NotFound);
  EXPECT_EQ(OpenFile(path, Access::ReadWrite, Share::ShareNone, Disposition::CreateNew, f),
            FileError::Ok);
  ASSERT_TRUE(f.Write("hello world"));
  // "hello world" is 11 bytes.
  EXPECT_EQ(f.Size(), 11);
  ASSERT_TRUE(f.Seek(6));
  char buf[16] = {};
  // From offset 6 only "world" (5 bytes) is left; buf was zeroed and holds 16, so the text stays
  // terminated for EXPECT_STREQ.
  EXPECT_EQ(f.Read(buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "world");
  ASSERT_TRUE(f.Truncate(5));
  // Truncate keeps the position at 11; without SeekEnd the "!" would be written past the end,
  // leaving a gap after "hello".
  ASSERT_TRUE(f.SeekEnd());
  ASSERT_TRUE(f.Write("!"));
  std::string all;
  ASSERT_TRUE(f.ReadAll(all));
  EXPECT_EQ(all, "hello!");
  // A size known beforehand only saves the read that confirms the end: a
  // file past one read's buffer, or grown since, is still read whole.
  std::string big(70000, 'x');
  // Writing from offset 0 replaces "hello!" and makes the file 70000 bytes long.
  ASSERT_TRUE(f.Seek(0) && f.Write(big));
  // 70000 is the exact size; 10 and 0 are smaller than the file, so a read that reaches them must
  // go on to the real end.
  for (int64_t known : {int64_t{70000}, int64_t{10}, int64_t{0}}) {
    ASSERT_TRUE(f.ReadAll(all, known));
    EXPECT_EQ(all.size(), big.size()) << known;
  }
  f.Close();

  File g;
  // CreateNew fails on an existing file whatever the share mode.
  EXPECT_EQ(OpenFile(path, Access::Write, Share::ShareAll, Disposition::CreateNew, g),
            FileError::Exists);
  // OpenAlways opens the existing file rather than creating or truncating it.
  EXPECT_EQ(OpenFile(path, Access::Read, Share::ShareAll, Disposition::OpenAlways, g),
            FileError::Ok);
  File moved = std::move(g);
  // The move leaves the source closed and hands over both the descriptor and the path.
  EXPECT_FALSE(g.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_EQ(moved.path(), path);
}

TEST(PublishTest, NeverOverwritesAndLeavesNoTemporary) {
  ScratchDir dir;
  EXPECT_EQ(PublishFile(dir.path(), "M1.REQ", "first"), FileError::Ok);
  // The second publish is refused and the first content stays.
  EXPECT_EQ(PublishFile(dir.path(), "M1.REQ", "second"), FileError::Exists);
  EXPECT_EQ(Contents(dir / "M1.REQ"), "first");
  // Without a trailing slash on the directory, too.
  std::string bare = dir.path().substr(0, dir.path().size() - 1);
  EXPECT_EQ(PublishFile(bare, "M2.REQ", ""), FileError::Ok);
  EXPECT_EQ(FileSize(dir / "M2.REQ"), 0);

  // Empty, dot names and names with a '/' are not plain file names.
  for (const char* bad : {"", ".", "..", "../x", "a/b"})
    EXPECT_EQ(PublishFile(dir.path(), bad, "x"), FileError::Other) << bad;

  EXPECT_EQ(PublishFile(dir / "missing/", "M3.REQ", "x"), FileError::NotFound);

  // std::filesystem is used rather than ScanDirectory, which hides ".tmp-" names, so any temporary
  // left behind would appear here.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"M1.REQ", "M2.REQ"}));
}

// Publishes count files of body through publish(name) while another thread
// lists the directory; returns how often it listed a temporary or a file
// that was not whole (names in earlier are left out).
int PartialFilesSeen(const ScratchDir& dir, const std::string& body, int count,
                     const std::function<FileError(const std::string&)>& publish,
                     const std::set<std::string>& earlier = {}) {
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // Lists the directory over and over while the files are published, to catch any state between
  // writing and renaming.
  std::thread scanner([&] {
    std::vector<DirEntry> entries;
    while (!done.load()) {
      ScanDirectory(dir.path(), "*", entries);
      for (const DirEntry& e : entries) {
        // Files placed before the call may have another body, so they are not counted.
        if (earlier.count(e.name) != 0) continue;
        // A name is in place only once its data is written, so each listed file should already
        // have the full size.
        if (e.name.rfind(".tmp-", 0) == 0 || FileSize(dir / e.name) != (int64_t)body.size())
          ++bad;
      }
    }
  });
  for (int i = 0; i < count; ++i) {
    // A failed publish counts as bad as well, so a test expecting zero also catches those.
    if (publish("Q" + std::to_string(i) + ".REQ") != FileError::Ok) ++bad;
  }
  done = true;
  scanner.join();
  return bad.load();
}

TEST(PublishTest, ScannerSeesOnlyWholeFiles) {
  ScratchDir dir;
  // 64 KiB bodies over 200 publishes give the scanner many chances to catch a partial file.
  const std::string body(64 * 1024, 'q');
  EXPECT_EQ(PartialFilesSeen(dir, body, 200, [&](const std::string& name) {
              return PublishFile(dir.path(), name, body);
            }), 0);
}

// Without its flushes the placement keeps the same rules: whole files only,
// never over an existing one, no temporary left behind.
TEST(PublishTest, UnflushedPlacementIsWholeAndNeverOverwrites) {
  ScratchDir dir;
  UnflushedFile file;
  ASSERT_EQ(PublishFileUnflushed(dir.path(), "M1.REQ", "first", file), FileError::Ok);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.path(), dir / "M1.REQ");
  // Settle closes the descriptor, so the following refused publish finds it already closed.
  EXPECT_TRUE(file.Settle());
  EXPECT_EQ(PublishFileUnflushed(dir.path(), "M1.REQ", "second", file), FileError::Exists);
  // After Exists the output file stays closed.
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Contents(dir / "M1.REQ"), "first");
  EXPECT_EQ(PublishFileUnflushed(dir / "missing/", "M2.REQ", "x", file), FileError::NotFound);
  EXPECT_EQ(PublishFileUnflushed(dir.path(), "../x", "x", file), FileError::Other);

  const std::string body(64 * 1024, 'q');
  EXPECT_EQ(PartialFilesSeen(dir, body, 100, [&](const std::string& name) {
              // The same UnflushedFile receives each placed file in turn.
              return PublishFileUnflushed(dir.path(), name, body, file);
            }, {"M1.REQ"}), 0);
  size_t names = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().rfind(".tmp-", 0), std::string::npos);
    ++names;
  }
  // 101 is M1.REQ plus the 100 published Q files, with no temporary among them.
  EXPECT_EQ(names, 101u);
}

TEST(PublishTest, RenameNoReplaceKeepsTarget) {
  ScratchDir dir;
  ASSERT_TRUE(MakeFile(dir / "from", "new"));
  ASSERT_TRUE(MakeFile(dir / "to", "old"));
  // Exists leaves both files as they were.
  EXPECT_EQ(RenameNoReplace(dir / "from", dir / "to"), FileError::Exists);
  EXPECT_EQ(Contents(dir / "to"), "old");
  EXPECT_EQ(Contents(dir / "from"), "new");
  EXPECT_EQ(RenameNoReplace(dir / "from", dir / "free"), FileError::Ok);
  EXPECT_FALSE(FileExists(dir / "from"));
  // from was renamed away above, so the source is missing.
  EXPECT_EQ(RenameNoReplace(dir / "from", dir / "x"), FileError::NotFound);
  EXPECT_TRUE(RenameReplace(dir / "free", dir / "to"));
  EXPECT_EQ(Contents(dir / "to"), "new");
}

TEST(PublishTest, WriteWholeFileAtomicReplaces) {
  ScratchDir dir;
  std::string path = dir / "ORVIK.INI";
  ASSERT_TRUE(WriteWholeFileAtomic(path, "[a]\n"));
  ASSERT_TRUE(WriteWholeFileAtomic(path, "[b]\n"));
  EXPECT_EQ(Contents(path), "[b]\n");
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ScanDirectory(dir.path(), "", entries));
  // An empty pattern keeps all names; only the one file is there after two replacements.
  ASSERT_EQ(entries.size(), 1u);
  // The missing parent directory makes the write fail.
  EXPECT_FALSE(WriteWholeFileAtomic(dir / "nodir/x.ini", "x"));
}

TEST(ScanTest, MatchesWithoutRegardToCase) {
  ScratchDir dir;
  // The ".tmp-" file matches "*.req" but must never be listed; "REQ" has no dot and so misses the
  // pattern.
  for (const char* name : {"a.REQ", "b.req", "c.Req", "d.txt", "REQ", ".tmp-1-2-e.REQ"})
    ASSERT_TRUE(MakeFile(dir / name, "12345"));
  ASSERT_TRUE(CreateDirectoryPath(dir / "SUB.req/"));

  std::vector<DirEntry> entries;
  ASSERT_TRUE(ScanDirectory(dir.path(), "*.req", entries));
  std::set<std::string> names;
  for (const DirEntry& e : entries) {
    names.insert(e.name);
    // The directory SUB.req matches like a file and is the only entry flagged as a directory.
    EXPECT_EQ(e.is_dir, e.name == "SUB.req") << e.name;
    EXPECT_EQ(e.size, -1);  // not asked for
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.REQ", "b.req", "c.Req", "SUB.req"}));

  ASSERT_TRUE(ScanDirectory(dir.path(), "*.*", entries, ScanDetail::WithStat));
  // 5 plain files plus SUB.req; "*.*" keeps everything, even "REQ" without a dot.
  EXPECT_EQ(entries.size(), 6u);  // everything but the temporary
  for (const DirEntry& e : entries) {
    // Only files have their size checked, since a directory's size is not the 5 bytes written.
    if (!e.is_dir) {
      EXPECT_EQ(e.size, 5) << e.name;
      EXPECT_GT(e.mtime, 0) << e.name;
    }
  }
  // A directory that cannot be opened makes the scan fail.
  EXPECT_FALSE(ScanDirectory(dir / "absent/", "*", entries));
}

TEST(ScanTest, GlobMatchNoCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*.REQ", "x.req", true},       {"*.REQ", "x.req.bak", false},
      {"SAR-*", "sar-12-3", true},    {"SAR-*", "xSAR-1", false},
      {"?.MMS", "a.mms", true},       {"?.MMS", "ab.mms", false},
      {"*a*b*c", "xxaYbZZc", true},   {"*a*b*c", "xxaYcZZb", false},
      {"*", "", true},                {"", "x", false},
      {"a*", "a", true},              {"**.x", "y.X", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GlobMatchNoCase(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(FileTest, CreateDirectoryPathAndQueries) {
  ScratchDir dir;
  // The trailing '/' makes c a directory to create.
  ASSERT_TRUE(CreateDirectoryPath(dir / "a/b/c/"));
  EXPECT_TRUE(DirectoryExists(dir / "a/b/c"));
  // The doubled '/' is tolerated, and file.txt, the last part, is not created.
  ASSERT_TRUE(CreateDirectoryPath(dir / "x//y/file.txt"));
  EXPECT_TRUE(DirectoryExists(dir / "x/y"));
  EXPECT_FALSE(FileExists(dir / "x/y/file.txt"));
  ASSERT_TRUE(MakeFile(dir / "plain", "abc"));
  // plain is a file, so no directory can be made below it.
  EXPECT_FALSE(CreateDirectoryPath(dir / "plain/sub/"));  // a file in the way
  EXPECT_EQ(CreateNewDirectory(dir / "new"), FileError::Ok);
  EXPECT_EQ(CreateNewDirectory(dir / "new"), FileError::Exists);  // the name is taken
  // A name taken by a file counts as taken too.
  EXPECT_EQ(CreateNewDirectory(dir / "plain"), FileError::Exists);
  // The parent does not exist, which gives Other rather than NotFound.
  EXPECT_EQ(CreateNewDirectory(dir / "none/sub"), FileError::Other);

  EXPECT_EQ(FileSize(dir / "plain"), 3);
  EXPECT_GT(FileMTime(dir / "plain"), 0);
  EXPECT_EQ(FileSize(dir / "none"), -1);
  EXPECT_EQ(FileMTime(dir / "none"), -1);
  EXPECT_TRUE(RemoveFile(dir / "plain"));
  // The second removal fails because the file is already gone.
  EXPECT_FALSE(RemoveFile(dir / "plain"));
  EXPECT_TRUE(RemoveDirectory(dir / "a/b/c"));
  // a still holds b, so it cannot be removed.
  EXPECT_FALSE(RemoveDirectory(dir / "a"));  // not empty
}

}  // namespace
}  // namespace plat
