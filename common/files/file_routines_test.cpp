// Bounded appending, directory paths and the open that waits for another
// holder.
#include "common/files/file_routines.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/test_support.h"
#include "platform/thread.h"

namespace common {
namespace {

TEST(AppendBounded, KeepsBelowTheFieldSize) {
  struct Case {
    const char* buffer;
    const char* text;
    size_t size;
    const char* expected;
  };
  // Each case follows the rule buffer.size() + 1 >= size: a field of 6 holds at most five
  // characters, and size 0 leaves even a short buffer untouched.
  const Case cases[] = {
      {"", "abc", 10, "abc"},
      {"abcd", "xyz", 6, "abcdx"},    // room for one more before the NUL
      {"abcde", "xyz", 6, "abcde"},   // already size - 1: nothing added
      {"abcdefg", "xyz", 6, "abcdefg"},  // longer than the field: untouched
      {"ab", "xyz", 0, "ab"},
  };
  for (const Case& c : cases) {
    std::string buffer = c.buffer;
    common::AppendBounded(buffer, c.text, c.size);
    EXPECT_EQ(buffer, c.expected) << c.buffer << " + " << c.text << " in " << c.size;
  }
}

TEST(OpenFileWithRetry, CreatesMissingDirectories) {
  plat::test::ScratchDir scratch;
  // Three missing directory levels make the first open fail with NotFound, so Ok shows that the
  // directory path was created and the open tried again.
  std::string path = scratch / "a/b/c/FILE.DAT";
  plat::File file;
  ASSERT_EQ(common::OpenFileWithRetry(path, plat::Access::Write, plat::Share::ShareNone,
                                  plat::Disposition::CreateAlways, file, 1000),
            plat::FileError::Ok);
  EXPECT_TRUE(file.Write("x"));
  EXPECT_TRUE(plat::FileExists(path));

  // A missing file in an existing directory is not waited for.
  plat::File other;
  // NotFound is not a sharing violation, so the 60000 ms limit is not waited out; the result comes
  // back straight away.
  EXPECT_EQ(common::OpenFileWithRetry(scratch / "a/MISSING.DAT", plat::Access::Read,
                                  plat::Share::ShareRead, plat::Disposition::OpenExisting,
                                  other, 60000),
            plat::FileError::NotFound);
  EXPECT_TRUE(common::CreateDirectoryPath(scratch / "x/y/"));
  EXPECT_TRUE(plat::DirectoryExists(scratch / "x/y/"));
}

TEST(OpenFileWithRetry, WaitsForAnotherHolder) {
  plat::test::ScratchDir scratch;
  std::string path = scratch / "HELD.REQ";
  auto open_exclusive = [&](plat::File& f, uint32_t limit) {
    return common::OpenFileWithRetry(path, plat::Access::ReadWrite, plat::Share::ShareNone,
                                 plat::Disposition::OpenAlways, f, limit);
  };
  plat::File holder;
  // A limit of 0 still makes one attempt. The holder keeps the file open with ShareNone, so the
  // next open meets a sharing violation.
  ASSERT_EQ(open_exclusive(holder, 0), plat::FileError::Ok);

  plat::File waiter;
  // The holder stays open past the 250 ms, so the last result returned is the sharing violation
  // itself.
  EXPECT_EQ(open_exclusive(waiter, 250), plat::FileError::SharingViolation);

  // Closing after 300 ms, well inside the 30000 ms limit below, lets the waiting open succeed once
  // the holder lets go.
  std::thread release([&] {
    plat::SleepMs(300);
    holder.Close();
  });
  EXPECT_EQ(open_exclusive(waiter, 30000), plat::FileError::Ok);
  release.join();
}

}  // namespace
}  // namespace common
