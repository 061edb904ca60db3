// Standard-error writes from many threads at once.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace plat {
namespace {

constexpr int kThreads = 8;
constexpr int kLines = 300;

// "<thread> <line> <length> <length x's>\n"; some longer than a pipe's atomic size.
std::string LineFor(int thread, int line) {
  size_t length = static_cast<size_t>((thread * 997 + line * 131) % 6000);
  return std::to_string(thread) + " " + std::to_string(line) + " " + std::to_string(length) +
         " " + std::string(length, 'x') + "\n";
}

TEST(ConsoleTest, TextsToAFileStayWholeUnderConcurrentWriters) {
  char path[] = "/tmp/zint-console-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The kind of standard error is looked at once per process: a child of
    // its own sees the file from its first write.
    dup2(fd, STDERR_FILENO);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          std::string line = LineFor(t, i);
          if (WriteStandardErrorNoWait(line) != line.size()) _exit(2);
        }
      });
    }
    for (auto& th : threads) th.join();
    _exit(0);
  }
  close(fd);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream in(path);
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int t = -1, i = -1;
    size_t length = 0;
    fields >> t >> i >> length;
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line.substr(0, 60);
    EXPECT_EQ(line + "\n", LineFor(t, i));
    seen[t][i] = true;
    ++count;
  }
  unlink(path);
  EXPECT_EQ(count, kThreads * kLines);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) EXPECT_TRUE(seen[t][i]) << t << " " << i;
  }
}

}  // namespace
}  // namespace plat
