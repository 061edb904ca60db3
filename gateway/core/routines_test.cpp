// The gateway's routines: CR/LF escaping and escaped lines.
#include "gateway/core/routines.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/test_support.h"
#include "platform/thread.h"

namespace {

// Checks the exact escaped form of a CR/LF pair. Then, for each sample (including empty text and
// 5000 line feeds), escaping must leave no raw CR or LF and unescaping must give back the original
// byte for byte.
TEST(EscapeCrLf, EscapesAndRoundTrips) {
  std::string text = "a\r\nb";
  gw::EscapeCrLf(text);
  EXPECT_EQ(text, "a\\r\\nb");

  for (const std::string& original :
       std::vector<std::string>{"", "plain", "\r\n\r\n", "x\n\ny\r", std::string(5000, '\n')}) {
    std::string stored = original;
    gw::EscapeCrLf(stored);
    EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
    gw::UnescapeCrLf(stored);
    EXPECT_EQ(stored, original);
  }

  struct Case {
    const char* stored;
    const char* expected;
  };
  // Unescaping reads left to right, so a backslash only forms an escape with the character right
  // after it. An unknown escape such as \x keeps both of its characters.
  const Case unescapes[] = {
      {"\\\\r", "\\\r"},  // left to right: the second backslash pairs with r
      {"a\\", "a\\"},     // a trailing backslash stays
      {"\\x\\n", "\\x\n"},
      {"\\r\\n\\r", "\r\n\r"},
  };
  for (const Case& c : unescapes) {
    std::string text = c.stored;
    gw::UnescapeCrLf(text);
    EXPECT_EQ(text, c.expected) << c.stored;
  }
}

// Writes a UTF-8 byte-order mark and then an escaped line. It checks that the file holds exactly
// those bytes with no line break, then that SkipUtf8Bom lands on the first data byte.
TEST(EscapedLines, LineBreaksStayOnOneLineAndBomIsSkipped) {
  plat::test::ScratchDir scratch;
  std::string path = scratch / "LINES.TXT";
  {
    // Scoped so this writer is destroyed before ReadWholeFile reads the file back.
    plat::File file;
    ASSERT_EQ(plat::OpenFile(path, plat::Access::Write, plat::Share::ShareNone,
                             plat::Disposition::CreateAlways, file),
              plat::FileError::Ok);
    ASSERT_TRUE(file.Write("\xEF\xBB\xBF"));
    ASSERT_TRUE(gw::WriteEscapedLine(file, "Data=a\r\nSubmitUser=b"));
  }
  std::string text;
  ASSERT_TRUE(plat::ReadWholeFile(path, text));
  EXPECT_EQ(text, "\xEF\xBB\xBF" "Data=a\\r\\nSubmitUser=b");

  plat::File file;
  ASSERT_EQ(plat::OpenFile(path, plat::Access::Read, plat::Share::ShareRead,
                           plat::Disposition::OpenExisting, file),
            plat::FileError::Ok);
  gw::SkipUtf8Bom(file);
  char first = 0;
  ASSERT_EQ(file.Read(&first, 1), 1);
  EXPECT_EQ(first, 'D');
  // Without a mark the position stays where it was.
  ASSERT_TRUE(file.Seek(1));
  // From offset 1 the next bytes are the mark's last two bytes and then 'D', which is not a whole
  // mark, so the position must not move.
  gw::SkipUtf8Bom(file);
  EXPECT_EQ(file.Position(), 1);
}

}  // namespace
