// Distribution lists and the address book: the lines written, the address
// match, the import entries and the locked edit of a list file.
#include "gateway/submit/web/list_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"

namespace gw {
namespace {

// ListLine joins address and name with " - " only when the name is non-empty, and IsLineFor
// compares without regard to case.
TEST(ListLines, LinesAndMatching) {
  EXPECT_EQ(ListLine("447700900111", "Anna"), "447700900111 - Anna");
  EXPECT_EQ(ListLine("447700900111", ""), "447700900111");
  // Control bytes, CR and LF included, are stripped from both fields, so a name cannot start a new
  // line in the list file; the text on either side of them is simply joined.
  EXPECT_EQ(ListLine("4477\r\n00", "An\x01na\r\nSubmitUser=x"), "447700 - AnnaSubmitUser=x");
  EXPECT_TRUE(IsLineFor("447700900111 - Anna", "447700900111"));
  EXPECT_TRUE(IsLineFor("Abc", "aBC"));
  // A longer address that merely begins with the wanted one does not match, because the whole text
  // up to the first blank is compared.
  EXPECT_FALSE(IsLineFor("4477009001111 - Anna", "447700900111"));
}

TEST(ListLines, ImportEntries) {
  const auto entries =
      ParseImportEntries("  +44 7700 900111\r\n447700900112 - Bob\n447700900113,Carol Ann;x\n\n");
  ASSERT_EQ(entries.size(), 3u);
  // Leading blanks are skipped and the address stops at the first blank, so "+44 7700 900111"
  // yields only "+44".
  EXPECT_EQ(entries[0].first, "+44");
  EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"447700900112", "Bob"}));
  // Only one separator is taken after the address, so a later ';' stays in the name; the empty
  // trailing lines give no entries, hence three in all.
  EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"447700900113", "Carol Ann;x"}));
}

TEST(ListFiles, LockedEditReplacesOrDeletes) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("list-pages-" + std::to_string(getpid()));
  // Neither the scratch directory nor "sub" exists yet, and the first edit is still expected to
  // succeed.
  const std::string path = (dir / "sub" / "team.TXT").string();
  ASSERT_TRUE(EditListFile(path, true, [](std::vector<std::string>& lines) {
    lines = {"1 - a", "2"};
    return true;
  }));
  std::string data;
  ASSERT_TRUE(plat::ReadWholeFile(path, data));
  // Every line, the last one included, is written followed by CR LF.
  EXPECT_EQ(data, "1 - a\r\n2\r\n");
  // The lock file must be gone once the edit returns.
  EXPECT_FALSE(std::filesystem::exists(path + ".LCK"));
  // An edit that changes nothing leaves the file as it is.
  EXPECT_TRUE(EditListFile(path, true, [](std::vector<std::string>& lines) {
    EXPECT_EQ(lines.size(), 2u);
    return false;
  }));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(EditListFile(path, true, [](std::vector<std::string>& lines) {
    lines.clear();
    return true;
  }));
  // With delete_when_empty set, clearing every line removes the file instead of leaving an empty
  // one.
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gw
