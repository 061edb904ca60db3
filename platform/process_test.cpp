// Data root, program directory and child processes.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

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

TEST(RunProcessTest, SecretOnDescriptorThree) {
  // The text arrives whole and then the pipe ends; nothing of it is in the
  // child's arguments, and the child holds no other descriptor of ours.
  const std::string secret = "s3cret with blanks\n";
  SpawnResult r = RunProcess({"sh", "-c", "cat <&3; ls /proc/self/fd | sort -n | tr '\\n' ,"}, 10000, true,
                             1 << 20, {}, false, false, &secret);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  // 0 to 3, and 4 for the listing's own open of the folder.
  EXPECT_EQ(r.output, secret + "0,1,2,3,4,");
  const std::string empty;
  r = RunProcess({"sh", "-c", "cat <&3"}, 10000, true, 1 << 20, {}, false, false, &empty);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "");
  // More than any pipe holds is refused before anything starts.
  const std::string huge(4 << 20, 'x');
  errno = 0;
  r = RunProcess({"true"}, 10000, false, 1 << 20, {}, false, false, &huge);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(errno, EMSGSIZE);
}

TEST(ProcessTest, ArgumentsOfARunningProcess) {
  // cat reads its standard input (a pipe held open here) before it looks
  // at "a b", so it stays alive with an argument that holds a blank.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(input[0], 0);
    close(input[0]);
    close(input[1]);
    execlp("cat", "cat", "-", "a b", nullptr);
    _exit(127);
  }
  close(input[0]);
  // Until the child has run cat (before, it shows our own arguments).
  std::vector<std::string> args;
  for (int i = 0; i < 500 && (args.empty() || args[0] != "cat"); ++i) {
    if (i > 0) usleep(10000);
    args = ProcessArguments(child);
  }
  EXPECT_EQ(args, (std::vector<std::string>{"cat", "-", "a b"}));
  kill(child, SIGKILL);
  close(input[1]);
  // Ended, not yet reaped: it shows no arguments; reaped: none either.
  for (int i = 0; i < 500 && !ProcessArguments(child).empty(); ++i) usleep(10000);
  EXPECT_TRUE(ProcessArguments(child).empty());
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(ProcessArguments(child).empty());
  EXPECT_TRUE(ProcessArguments(0).empty());
  EXPECT_TRUE(ProcessArguments(-1).empty());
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
