// Console control events (a sigwait thread) and the fault handler (on an
// alternate stack, async-signal-safe).
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/console.h"
#include "platform/signal_stack.h"

namespace plat {

namespace {

std::atomic<ControlHandler> g_control_handler{nullptr};
std::once_flag g_control_once;
bool g_control_started = false;

std::atomic<FaultReporter> g_fault_reporter{nullptr};
std::atomic<int> g_fault_exit_code{0};
std::atomic<bool> g_fault_installed{false};

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = 64 * 1024;

void ControlSignals(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGQUIT);
  sigaddset(set, SIGHUP);
  sigaddset(set, SIGTERM);
}

void ControlLoop() {
  sigset_t set;
  ControlSignals(&set);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    ControlEvent event;
    switch (sig) {
      case SIGINT: event = ControlEvent::CtrlC; break;
      case SIGQUIT: event = ControlEvent::CtrlBreak; break;
      case SIGHUP: event = ControlEvent::Close; break;
      default: event = ControlEvent::Shutdown; break;
    }
    ControlHandler handler = g_control_handler.load();
    if (handler != nullptr) handler(event);
  }
}

std::atomic<bool> g_fault_reported{false};

// Only the first fault is reported. A second one, in another thread or
// inside the reporter itself (the handler runs with SA_NODEFER so it is
// entered again), ends the process at once with the same exit code.
// The console lines still buffered go out first, ahead of the report.
void OnFault(int sig) {
  if (!g_fault_reported.exchange(true)) {
    FlushStandardErrorForFault();
    FaultReporter reporter = g_fault_reporter.load();
    if (reporter != nullptr) reporter(sig);
  }
  _exit(g_fault_exit_code.load() & 0xFF);
}

}  // namespace

bool InstallControlHandler(ControlHandler handler) {
  g_control_handler.store(handler);
  std::call_once(g_control_once, [] {
    // Block before the waiting thread starts; every thread started later
    // inherits the mask, so only sigwait ever sees these signals.
    sigset_t set;
    ControlSignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    try {
      std::thread(ControlLoop).detach();
      g_control_started = true;
    } catch (...) {
      g_control_started = false;
    }
  });
  return g_control_started;
}

void InstallFaultHandler(FaultReporter reporter, int exit_code) {
  g_fault_reporter.store(reporter);
  g_fault_exit_code.store(exit_code);
  EnterThreadFaultStack();  // the calling (main) thread keeps its stack for life
  struct sigaction sa {};
  sa.sa_handler = OnFault;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK | SA_NODEFER;
  for (int sig : kFaultSignals) sigaction(sig, &sa, nullptr);
  g_fault_installed.store(true);
}

void SafeWrite(int fd, const char* text) {
  if (text == nullptr) return;
  size_t length = 0;
  while (text[length] != '\0') ++length;
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

char* SafeFormatUnsigned(unsigned long value, char* buf) {
  char digits[21];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  int i = 0;
  while (n > 0) buf[i++] = digits[--n];
  buf[i] = '\0';
  return buf;
}

// ---------------------------------------------------------------- alt stacks

namespace {
thread_local void* t_alt_stack = nullptr;
}

void EnterThreadFaultStack() {
  if (t_alt_stack != nullptr) return;
  void* memory = malloc(kAltStackSize);
  if (memory == nullptr) return;
  stack_t ss {};
  ss.ss_sp = memory;
  ss.ss_size = kAltStackSize;
  ss.ss_flags = 0;
  if (sigaltstack(&ss, nullptr) != 0) {
    free(memory);
    return;
  }
  t_alt_stack = memory;
}

void LeaveThreadFaultStack() {
  if (t_alt_stack == nullptr) return;
  stack_t ss {};
  ss.ss_flags = SS_DISABLE;
  sigaltstack(&ss, nullptr);
  free(t_alt_stack);
  t_alt_stack = nullptr;
}

bool FaultHandlerInstalled() { return g_fault_installed.load(); }

}  // namespace plat
