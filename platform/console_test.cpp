// The console buffer: texts from many threads stay whole and in order, every
// way a process ends writes out what it holds, and a pipe nobody reads never
// stalls a caller. Each case runs in a forked child whose standard error is a
// file or a pipe of the test's own.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/signals.h"
#include "platform/test_support.h"

namespace plat {
namespace {

// A child that has not ended by then hangs: SIGALRM ends it, and the test fails.
constexpr unsigned kChildAlarmSeconds = 60;

// Runs body in a child with fd as its standard error; body ends the process
// itself. Returns the wait status.
int RunWithStandardError(int fd, const std::function<void()>& body) {
  pid_t child = fork();
  if (child == 0) {
    alarm(kChildAlarmSeconds);
    dup2(fd, STDERR_FILENO);
    body();
    _exit(120);  // body did not end the process
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ReadAll(int fd) {
  std::string text;
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  return text;
}

// ---------------------------------------------------------------- many writers

constexpr int kThreads = 8;
constexpr int kLines = 300;

// "<thread> <line> <length x's>\n", up to 600 bytes: all of them together
// stay below the buffer's cap, so none may be dropped however late the
// flusher runs.
std::string LineFor(int thread, int line) {
  size_t length = static_cast<size_t>((thread * 997 + line * 131) % 600);
  return std::to_string(thread) + " " + std::to_string(line) + " " + std::string(length, 'x') +
         "\n";
}

// Child: fills most of the ring first, so the writers' texts wrap around its
// end, then writes from kThreads threads and leaves through exit().
void ManyWriters() {
  std::string filler(900 * 1024, '-');
  filler.back() = '\n';
  if (WriteStandardErrorNoWait(filler) != filler.size()) _exit(2);
  FlushStandardError();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        std::string line = LineFor(t, i);
        if (WriteStandardErrorNoWait(line) != line.size()) _exit(3);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::exit(0);
}

void ExpectWholeLinesInOrder(const std::string& output) {
  std::istringstream in(output);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line.size() + 1, 900u * 1024) << "the filler comes first, whole";
  std::vector<int> next(kThreads, 0);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int t = -1, i = -1;
    fields >> t >> i;
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line.substr(0, 60);
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order or a line lost";
    ASSERT_EQ(line + "\n", LineFor(t, i));
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
}

TEST(ConsoleTest, TextsOfManyThreadsStayWholeAndInOrder) {
  // Text this process holds when it forks must not reach the child's output.
  WriteStandardErrorNoWait("console_test: the parent's own line\n");
  {
    SCOPED_TRACE("regular file");
    test::ScratchDir dir;
    std::string path = dir / "stderr";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    int status = RunWithStandardError(fd, ManyWriters);
    close(fd);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ExpectWholeLinesInOrder(ReadFile(path));
  }
  {
    SCOPED_TRACE("pipe read by the parent");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      alarm(kChildAlarmSeconds);
      dup2(fds[1], STDERR_FILENO);
      close(fds[1]);
      ManyWriters();
    }
    close(fds[1]);
    std::string output = ReadAll(fds[0]);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ExpectWholeLinesInOrder(output);
  }
}

// ---------------------------------------------------------------- endings

void Report(int) { SafeWrite(STDERR_FILENO, "fault reported\n"); }

TEST(ConsoleTest, EveryEndingWritesOutWhatIsHeld) {
  struct Ending {
    const char* name;
    void (*end)();
    int exit_code;
    const char* after;  // written by other means after the buffered lines
  };
  const Ending endings[] = {
      {"exit()", [] { std::exit(0); }, 0, ""},
      {"flush, then _exit", [] { FlushStandardError(); _exit(0); }, 0, ""},
      {"fault", [] {
         InstallFaultHandler(Report, 77);
         volatile int* nowhere = nullptr;
         *nowhere = 1;
       }, 77, "fault reported\n"},
  };
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + " of the child\n";
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    test::ScratchDir dir;
    std::string path = dir / "stderr";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    int status = RunWithStandardError(fd, [&] {
      // Line by line, as events come, then the end at once: nothing has
      // asked for a write yet.
      for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at) + 1;
        WriteStandardErrorNoWait(std::string_view(lines).substr(at, end - at));
        at = end;
      }
      ending.end();
    });
    close(fd);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), ending.exit_code);
    EXPECT_EQ(ReadFile(path), lines + ending.after);
  }
}

// ---------------------------------------------------------------- stalled pipe

TEST(ConsoleTest, PipeNobodyReadsNeitherBlocksWritersNorTheExit) {
  constexpr int kTexts = 3000;  // 3 MB: far more than the buffer and the pipe hold
  auto text_for = [](int i) {
    std::string text = std::to_string(i) + " ";
    text.resize(1023, 'y');
    return text + "\n";
  };
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  int status = RunWithStandardError(fds[1], [&] {
    bool dropped = false;
    for (int i = 0; i < kTexts; ++i) {
      if (WriteStandardErrorNoWait(text_for(i)) < 1024) dropped = true;
    }
    std::exit(dropped ? 0 : 5);  // the exit flush gives up on the pipe
  });
  close(fds[1]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "nothing was dropped";
  // What the pipe got is the start of the texts, in order.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string got = ReadAll(fds[0]);
  close(fds[0]);
  EXPECT_FALSE(got.empty());
  std::string expected;
  for (int i = 0; expected.size() < got.size(); ++i) expected += text_for(i);
  EXPECT_EQ(got, expected.substr(0, got.size()));
}

// ---------------------------------------------------------------- standard output

// The echo to standard output takes what each kind of output takes now,
// never waiting: all of it on /dev/null and in a regular file, what fits
// in a pipe nobody reads (and nothing more once it is full).
TEST(ConsoleTest, EchoToStandardOutputNeverWaits) {
  const std::string line(1000, 'x');
  auto run = [&](int fd, int expect_first, int expect_full) {
    pid_t child = fork();
    if (child == 0) {
      alarm(kChildAlarmSeconds);
      dup2(fd, STDOUT_FILENO);
      size_t first = WriteStandardOutputIfReady(line);
      size_t later = 0;
      for (int i = 0; i < 200; ++i) later = WriteStandardOutputIfReady(line);
      bool ok = static_cast<int>(first) == expect_first &&
                (expect_full < 0 || static_cast<int>(later) == expect_full);
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const int size = static_cast<int>(line.size());
  {
    SCOPED_TRACE("/dev/null");
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    EXPECT_EQ(run(null, size, size), 0);
    close(null);
  }
  {
    SCOPED_TRACE("regular file");
    test::ScratchDir dir;
    std::string path = dir / "stdout";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(run(fd, size, size), 0);
    close(fd);
    EXPECT_EQ(ReadFile(path), [&] {
      std::string all;
      for (int i = 0; i < 201; ++i) all += line;
      return all;
    }());
  }
  {
    SCOPED_TRACE("pipe nobody reads");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    EXPECT_EQ(run(fds[1], size, 0), 0);
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
}  // namespace plat
