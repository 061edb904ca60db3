// tamblo as its callers run it: a header file and part files in a
// temporary directory, the built program started on it, the .MMS (or its
// absence), the exit code and the one stderr line checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/mms_encoder/mms_encoder.h"
#include "common/text_test_tools.h"

namespace {

namespace fs = std::filesystem;
using common::test::TempDir;
using common::test::WriteFile;

struct TambloRun {
  int exit_code = -1;
  std::string stderr_text;
};

std::string Quote(const std::string& arg) { return "'" + arg + "'"; }

TambloRun RunTamblo(const TempDir& dir, const std::vector<std::string>& args) {
  const char* bin = getenv("ZINT_TEST_BIN");
  std::string command = Quote(std::string(bin != nullptr ? bin : "build/bin") + "/tamblo");
  for (const std::string& a : args) command += " " + Quote(a);
  command += " 2>" + Quote(dir.File("stderr.txt"));
  const common::test::RunResult result = common::test::RunCommand(command);
  TambloRun run;
  run.exit_code = result.exit_code;
  std::ifstream in(dir.File("stderr.txt"), std::ios::binary);
  run.stderr_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(dir.File("stderr.txt"));
  return run;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

const char kHeaderFile[] =
    "X-MMS-Message-type: m-send-req\r\nTo: 447700900123/TYPE=PLMN\r\nX-MMS-MMS-Version: Auto\r\n"
    "X-MMS-Transaction-ID: 0000ABCD\r\nSubject: Hi\r\n\r\n"
    "X-ZintMMS-Content-Location: 0000ABCD.txt;text/plain\r\n"
    "X-ZintMMS-Content-Location: 0000ABCD\\dot.gif\r\n";

TEST(TambloTest, WritesTheMessageBesideTheHeaderFile) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  fs::create_directory(dir.File("0000ABCD"));
  ASSERT_TRUE(WriteFile(dir.File("0000ABCD.txt"), "Hello"));
  ASSERT_TRUE(WriteFile(dir.File("0000ABCD/dot.gif"), std::string("GIF89a\0\x01", 8)));
  ASSERT_TRUE(WriteFile(dir.File("0000ABCD.hdr"), kHeaderFile));
  ASSERT_TRUE(WriteFile(dir.File("0000ABCD.MMS"), "stale"));

  // Words before the header file are the operator's extra parameters.
  const TambloRun run = RunTamblo(dir, {"-old", "option", dir.File("0000ABCD.hdr")});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stderr_text, "");

  common::MmsHeaderFile file;
  ASSERT_EQ(common::ParseMmsHeaderFile(kHeaderFile, file), common::MmsEncodeStatus::Ok);
  std::vector<uint8_t> expected;
  ASSERT_EQ(common::EncodeMms(file, {{'H', 'e', 'l', 'l', 'o'}, {'G', 'I', 'F', '8', '9', 'a', 0, 1}}, {}, expected),
            common::MmsEncodeStatus::Ok);
  EXPECT_EQ(ReadFile(dir.File("0000ABCD.MMS")), std::string(expected.begin(), expected.end()));
  // The temporary it was written under is gone.
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"0000ABCD", "0000ABCD.txt", "0000ABCD.hdr", "0000ABCD.MMS"}));

  // A name without an extension, with a blank in it.
  ASSERT_TRUE(WriteFile(dir.File("my header"), "Message-type: m-notification-ind\r\n"));
  EXPECT_EQ(RunTamblo(dir, {dir.File("my header")}).exit_code, 0);
  EXPECT_EQ(ReadFile(dir.File("my header.MMS")), "\x8C\x82\x8D\x92");
}

TEST(TambloTest, RefusesWithOneLineAndNoMessage) {
  struct Case {
    const char* what;
    std::string header;  // empty: no header file
    int exit_code;
  };
  const std::string send = "Message-type: m-send-req\r\n";
  const std::vector<Case> cases = {
      {"missing part", send + "X-ZintMMS-Content-Location: D/none.jpg\r\n", 2},
      {"part above the directory", send + "X-ZintMMS-Content-Location: ..\\outside.txt\r\n", 2},
      {"absolute part path", send + "X-ZintMMS-Content-Location: /etc/hostname\r\n", 2},
      {"part is a directory", send + "X-ZintMMS-Content-Location: D;text/plain\r\n", 2},
      {"unknown message type", "Message-type: m-nonsense\r\n", 2},
      {"no header file", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top;
    ASSERT_FALSE(top.path().empty());
    // The header file's directory is a subdirectory, with a file above it
    // that a part line must not reach.
    const std::string dir = top.File("q");
    fs::create_directories(dir + "/D");
    ASSERT_TRUE(WriteFile(top.File("outside.txt"), "secret"));
    if (!c.header.empty()) {
      ASSERT_TRUE(WriteFile(dir + "/m.hdr", c.header));
    }
    ASSERT_TRUE(WriteFile(dir + "/m.MMS", "stale"));

    const TambloRun run = RunTamblo(top, {dir + "/m.hdr"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_TRUE(run.stderr_text.starts_with("tamblo: ")) << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1) << run.stderr_text;
    EXPECT_FALSE(fs::exists(dir + "/m.MMS"));
  }

  TempDir dir;
  const TambloRun usage = RunTamblo(dir, {});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_TRUE(usage.stderr_text.starts_with("tamblo: usage")) << usage.stderr_text;
  // A header file named like its output is never removed or overwritten.
  ASSERT_TRUE(WriteFile(dir.File("m.MMS"), "Message-type: m-notification-ind\r\n"));
  EXPECT_EQ(RunTamblo(dir, {dir.File("m.MMS")}).exit_code, 1);
  EXPECT_EQ(ReadFile(dir.File("m.MMS")), "Message-type: m-notification-ind\r\n");
}

}  // namespace
