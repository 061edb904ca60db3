// Data root, program directory and child processes.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>

#include "platform/file.h"
#include "platform/signals.h"
#include "platform/test_support.h"

namespace plat {
namespace {

TEST(ProcessTest, DataRootEndsWithSlash) {
  const char* old = getenv("ZINT_DATA_DIR");
  std::string saved = old != nullptr ? old : "";
  setenv("ZINT_DATA_DIR", "/tmp/zint-data", 1);
  EXPECT_EQ(DataRoot(), "/tmp/zint-data/");
  setenv("ZINT_DATA_DIR", "/tmp/zint-data/", 1);
  EXPECT_EQ(DataRoot(), "/tmp/zint-data/");
  setenv("ZINT_DATA_DIR", "", 1);
  EXPECT_EQ(DataRoot(), "/var/lib/zint/");
  unsetenv("ZINT_DATA_DIR");
  EXPECT_EQ(DataRoot(), "/var/lib/zint/");
  if (old != nullptr) setenv("ZINT_DATA_DIR", saved.c_str(), 1);
}

TEST(ProcessTest, ExecutableDirectoryHoldsThisProgram) {
  std::string dir = ExecutableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(FileExists(dir + "platform_test"));
}

TEST(RunProcessTest, CapturesOutputAndExitCode) {
  // Arguments pass as they are: nothing is interpreted by a shell.
  SpawnResult r = RunProcess({"printf", "%s|", "$(id)", "a b; c"}, 10000, true);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "$(id)|a b; c|");

  r = RunProcess({"sh", "-c", "echo partial; exit 3"}, 0, true);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "partial\n");

  r = RunProcess({"/nonexistent/program"}, 1000, true);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(RunProcess({}, 1000, false).started);
}

TEST(RunProcessTest, InputFileAndStandardErrorInTheOutput) {
  const std::string input = ::testing::TempDir() + "process_test_input.tmp";
  ASSERT_TRUE(WriteWholeFileAtomic(input, "hello"));
  SpawnResult r = RunProcess({"sh", "-c", "cat; echo oops >&2"}, 10000, true, 1 << 20, input, true);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "hellooops\n");
  RemoveFile(input);
  r = RunProcess({"cat"}, 10000, true, 1 << 20, input);
  EXPECT_FALSE(r.started);  // a missing input file starts nothing
}

TEST(RunProcessTest, OutputBeyondTheLimitIsDroppedWithoutBlockingTheChild) {
  SpawnResult r = RunProcess({"head", "-c", "3000000", "/dev/zero"}, 30000, true, 1000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output.size(), 1000u);
}

TEST(RunProcessTest, ChildThatOutlivesTheLimitIsKilledAndReaped) {
  for (bool capture : {false, true}) {
    SpawnResult r = RunProcess({"sleep", "30"}, 200, capture);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    int status;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);  // no zombie left
  }
}

TEST(RunProcessTest, ChildStartsWithDefaultSignalHandling) {
  // Our control signals are blocked and SIGPIPE ignored; a child must not
  // inherit that, or it could not be stopped the usual way.
  int code = test::RunInChild([] {
    InstallControlHandler(nullptr);
    SpawnResult r = RunProcess({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, 10000, true);
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    if (sscanf(r.output.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored) != 2) return 1;
    unsigned long long ours = 0;
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) ours |= 1ull << (sig - 1);
    return blocked == 0 && (ignored & ours) == 0 ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace plat
