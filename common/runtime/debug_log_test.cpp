/*
 * Drives the engine under the gateway's file names with a fake clock, each test in a temporary
 * directory of its own, and checks the line format and echo count, that Debug off writes no file,
 * rotation to .BAK at the first event, past the size limit and on a new date, and that a closed
 * log takes no lines. SetUp fixes the clock before each test; TearDown closes the log with an
 * empty configuration and restores the real clock before removing the directory.
 */
#include "common/runtime/debug_log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/runtime/thread_registry.h"

namespace common {
namespace {

// The engine under the gateway's names, driven as each program drives its own.
DebugLogEngine g_engine("SMSDEBUG.LOG", "SMSDEBUG.BAK");
int DebugLog(const char* tag, const char* text) { return g_engine.Log(tag, text); }
void ConfigureDebugLog(const DebugLogConfig& config) { g_engine.Configure(config); }
void CloseDebugLog() { g_engine.Close(); }
void SetDebugLogClockForTest(DebugLogClock clock) { g_engine.SetClock(clock); }

namespace fs = std::filesystem;

plat::LocalTime g_now;
plat::LocalTime TestClock() { return g_now; }

plat::LocalTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
  plat::LocalTime t{};
  t.year = year, t.month = month, t.day = day;
  t.hour = hour, t.minute = minute, t.second = second, t.ms = ms;
  return t;
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs and tests from sharing files.
    dir_ = fs::temp_directory_path() /
           ("gw-debuglog-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    g_now = At(2024, 1, 5, 14, 3, 7, 92);
    SetDebugLogClockForTest(TestClock);
  }
  void TearDown() override {
    ConfigureDebugLog({});
    SetDebugLogClockForTest(nullptr);
    fs::remove_all(dir_);
  }

  // The trailing '/' is needed: the engine joins the directory and the file name as they stand.
  void Start(uint64_t max_bytes) { ConfigureDebugLog({true, max_bytes, dir_.string() + "/"}); }
  std::string Read(const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const char* name) { return fs::exists(dir_ / name); }

  fs::path dir_;
};

TEST_F(DebugLogTest, LineFormatAndEcho) {
  Start(0);
  // The return counts the echo: "main: hello\n" is 12 characters.
  EXPECT_EQ(DebugLog("main", "hello"), static_cast<int>(std::string("main: hello\n").size()));
  std::thread([] {
    // Registered through ThreadFrame, this thread's line carries [1]; the main thread's carries
    // [0].
    ThreadFrame frame("ThreadNumbered");
    DebugLog("ThreadNumbered", ("n=7 " + std::string(2000, 'x')).c_str());
  }).join();
  std::string expected_second =
      "14:03:07:092 [1] ThreadNumbered:  n=7 " + std::string(2000, 'x') + "\r\n";
  EXPECT_EQ(Read("SMSDEBUG.LOG"), "14:03:07:092 [0] main:  hello\r\n" + expected_second);
}

TEST_F(DebugLogTest, DebugOffWritesNoFileButStillEchoes) {
  ConfigureDebugLog({false, 0, dir_.string() + "/"});
  EXPECT_GT(DebugLog("main", "only on the console"), 0);
  EXPECT_FALSE(Exists("SMSDEBUG.LOG"));
}

TEST_F(DebugLogTest, FirstEventAfterStartMovesTheOldLogAside) {
  std::ofstream(dir_ / "SMSDEBUG.LOG", std::ios::binary) << "old run\r\n";
  std::ofstream(dir_ / "SMSDEBUG.BAK", std::ios::binary) << "older run\r\n";
  Start(0);
  // Configure alone touches no file; the move to .BAK waits for the first event.
  EXPECT_EQ(Read("SMSDEBUG.LOG"), "old run\r\n") << "untouched until the first event";
  DebugLog("main", "new run");
  EXPECT_EQ(Read("SMSDEBUG.BAK"), "old run\r\n");
  EXPECT_EQ(Read("SMSDEBUG.LOG"), "14:03:07:092 [0] main:  new run\r\n");
}

TEST_F(DebugLogTest, LogPastTheSizeLimitIsMovedBeforeTheNextLine) {
  Start(100);
  // The prefix with its tag is 21 bytes, plus 20 'a's and CR LF.
  const std::string line = "14:03:07:092 [0] t:  " + std::string(20, 'a') + "\r\n";  // 43 bytes
  // Before the third line the log holds 86 bytes, under 100, so it is written too.
  for (int i = 0; i < 3; ++i) DebugLog("t", std::string(20, 'a').c_str());  // 129 > 100
  EXPECT_FALSE(Exists("SMSDEBUG.BAK"));
  // Now 129 > 100, so the date is cleared and this line rotates first.
  DebugLog("t", "next");
  EXPECT_EQ(Read("SMSDEBUG.BAK"), line + line + line);
  EXPECT_EQ(Read("SMSDEBUG.LOG"), "14:03:07:092 [0] t:  next\r\n");
}

TEST_F(DebugLogTest, NewDateRotatesEvenOnTheSameDayOfMonth) {
  Start(0);
  DebugLog("t", "january");
  g_now = At(2024, 1, 5, 23, 59, 59, 999);
  DebugLog("t", "same day");
  EXPECT_FALSE(Exists("SMSDEBUG.BAK"));
  // The month changes while the day stays, so the whole date must be compared.
  g_now = At(2024, 2, 5, 0, 0, 0, 0);
  DebugLog("t", "february");
  EXPECT_EQ(Read("SMSDEBUG.BAK"),
            "14:03:07:092 [0] t:  january\r\n23:59:59:999 [0] t:  same day\r\n");
  EXPECT_EQ(Read("SMSDEBUG.LOG"), "00:00:00:000 [0] t:  february\r\n");
}

TEST_F(DebugLogTest, ClosedLogTakesNoMoreLines) {
  Start(0);
  DebugLog("main", "before");
  CloseDebugLog();
  // Close keeps the date, so no rotation reopens the file for this line.
  DebugLog("main", "after");
  EXPECT_EQ(Read("SMSDEBUG.LOG"), "14:03:07:092 [0] main:  before\r\n");
}

TEST_F(DebugLogTest, FullStandardErrorPipeDropsTheEchoInsteadOfBlocking) {
  // More than the console buffer and the pipe hold together; nobody reads.
  // A child of its own, so the echo it holds back goes nowhere else.
  constexpr int kLines = 8000;
  const std::string text(200, 'e');
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pipe_fds[1], 2);
    Start(0);
    int dropped = 0;
    for (int i = 0; i < kLines; ++i) {
      // Fewer than the text plus "t: " and LF, 4 characters, means the echo was cut or dropped.
      if (DebugLog("t", text.c_str()) < static_cast<int>(text.size() + 4)) ++dropped;
    }
    // Exit 0: at least one echo was dropped and the loop ended without blocking.
    _exit(dropped > 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "nothing was dropped";
  // The file still has every line.
  EXPECT_EQ(Read("SMSDEBUG.LOG").size(),
            kLines * (std::string("14:03:07:092 [0] t:  \r\n").size() + text.size()));
}

}  // namespace
}  // namespace common
