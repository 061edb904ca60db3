// Control events through the sigwait thread; the fault handler's exit.
// Each case runs in a forked child so signal dispositions stay local.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "platform/process.h"
#include "platform/test_support.h"
#include "platform/thread.h"

namespace plat {
namespace {

using test::RunInChild;

AutoResetEvent g_event_seen;
std::atomic<int> g_last_event{-1};

void RecordEvent(ControlEvent event) {
  g_last_event = static_cast<int>(event);
  g_event_seen.Set();
}

// Each case runs inside RunInChild, so the handler installed here and the signals sent to the
// child's own pid never touch the test process.
TEST(SignalsTest, ControlSignalsReachTheHandlerAsEvents) {
  int code = RunInChild([] {
    if (!InstallControlHandler(RecordEvent)) return 10;
    const struct {
      int sig;
      ControlEvent event;
    } cases[] = {{SIGINT, ControlEvent::CtrlC},
                 {SIGQUIT, ControlEvent::CtrlBreak},
                 {SIGHUP, ControlEvent::Close},
                 {SIGTERM, ControlEvent::Shutdown}};
    // The return value names the failing step: 20 to 23 for the four signals in table order, 30
    // and 31 for the pipe check, 10 when installing the handler fails.
    int step = 20;
    for (const auto& c : cases) {
      kill(getpid(), c.sig);
      // The handler must deliver within 10 s, and the value it recorded must be the event paired
      // with that signal, so a wrong mapping fails as clearly as a missing one.
      if (!g_event_seen.Wait(10000) || g_last_event != static_cast<int>(c.event)) return step;
      ++step;
    }
    // SIGPIPE is ignored: writing to a closed pipe fails instead of killing us.
    int fds[2];
    // The child reaches 0 only if write returns -1 with EPIPE; if SIGPIPE killed the child, the
    // exit code would not be 0.
    if (pipe(fds) != 0) return 30;
    close(fds[0]);
    if (write(fds[1], "x", 1) != -1 || errno != EPIPE) return 31;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// The write end of RunFault's pipe, set in the child before the fault handler is installed, so
// Reporter writes where the parent reads.
int g_report_fd = -1;

void Reporter(int sig) {
  // 21 bytes hold the 20 digits of ULONG_MAX plus the terminator, as the SafeFormatUnsigned test
  // checks.
  char num[21];
  SafeWrite(g_report_fd, "fault ");
  SafeWrite(g_report_fd, SafeFormatUnsigned(static_cast<unsigned long>(sig), num));
}

int Recurse(int depth) {
  // A 1 KiB frame on each call uses up the thread's stack after relatively few calls.
  volatile char pad[1024];
  if (depth < 0) return 0;  // never: keeps the compiler from calling it endless
  pad[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + pad[0];
}

// Reports, then faults itself while reporting.
void FaultingReporter(int sig) {
  Reporter(sig);
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

// Runs fault in a forked child with the fault handler installed and exit code 45233, then returns
// everything the reporter wrote, or "pipe" if the pipe cannot be made.
std::string RunFault(const std::function<void()>& fault, int* exit_code,
                     FaultReporter reporter = Reporter) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe";
  *exit_code = RunInChild([&] {
    close(fds[0]);
    g_report_fd = fds[1];
    InstallFaultHandler(reporter, 45233);
    fault();
    return 0;
  });
  // The parent closes its own write end first, so read returns 0 once the child's copy is gone
  // instead of waiting for ever.
  close(fds[1]);
  std::string text;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return text;
}

TEST(SignalsTest, FaultRunsReporterAndExitsWithLowByte) {
  int code = 0;
  // SIGSEGV is signal 11 on Linux; the exit status keeps only the low byte, 45233 & 0xFF = 177.
  EXPECT_EQ(RunFault([] { raise(SIGSEGV); }, &code), "fault 11");
  EXPECT_EQ(code, 45233 & 0xFF);
  // abort raises SIGABRT (6), and the exit code is again 177.
  EXPECT_EQ(RunFault([] { abort(); }, &code), "fault 6");
  EXPECT_EQ(code, 177);
}

TEST(SignalsTest, FaultWhileReportingEndsWithTheSameCodeAndOneReport) {
  int code = 0;
  // The reporter faults again after writing, yet the text stays "fault 11" with no second report,
  // and the code stays 177.
  EXPECT_EQ(RunFault([] { raise(SIGSEGV); }, &code, FaultingReporter), "fault 11");
  EXPECT_EQ(code, 177);
}

TEST(SignalsTest, StackOverflowInAStartedThreadStillReports) {
  int code = 0;
  std::string text = RunFault(
      [] {
        // The main thread only sleeps, so the child ends within the 60 s only through the overflow
        // in the started thread.
        StartThread([] { Recurse(0); });
        SleepMs(60000);
      },
      &code);
  EXPECT_EQ(text, "fault 11");
  EXPECT_EQ(code, 177);
}

TEST(SignalsTest, SafeFormatUnsigned) {
  char buf[21];
  EXPECT_STREQ(SafeFormatUnsigned(0, buf), "0");
  EXPECT_STREQ(SafeFormatUnsigned(45233, buf), "45233");
  EXPECT_STREQ(SafeFormatUnsigned(ULONG_MAX, buf), "18446744073709551615");
}

}  // namespace
}  // namespace plat
