// The console buffer: texts for standard error are copied into a ring and
// written out by a flusher thread in large writes, so a busy program makes
// at most a few hundred writes a second on the shared descriptor instead of
// one per event. Writes standard error only, whatever it points at.
//
// Many threads log at once, so the lock that adds a text covers only the
// copy and the move of the counter, and spins briefly before it sleeps (a
// holder is done within a copy, unless it lost the processor); starting and
// waking the flusher are outside it. The flusher is woken only when it
// sleeps for want of text, or when much has gathered while it waits to
// write.
//
// The ring has a fixed size and published counters (taken, written), so
// the fault handler can write out what is held without the lock and without
// the heap. Whoever writes the ring out holds the write claim (an atomic
// thread id): the flusher, a caller of FlushStandardError, or the fault
// handler, which waits for it only briefly.
//
// The descriptor is shared with other processes (a shell, a controller), so
// its O_NONBLOCK flag is left alone: a regular file takes everything in one
// call; a pipe or terminal takes chunks of at most PIPE_BUF, each written
// only after poll() reports room, which it guarantees for such a chunk.
#include "platform/console.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/signal_stack.h"

namespace plat {

namespace {

// A stalled reader gets this much before new text is dropped.
constexpr size_t kCapacity = size_t{1} << 20;
// So much held wakes the flusher at once ...
constexpr size_t kWakeSize = 32 * 1024;
// ... otherwise it writes this long after the first text it found.
constexpr auto kGatherTime = std::chrono::milliseconds(5);
// How long the flusher waits for room in a full pipe before it looks again.
constexpr int kRoomPollMs = 100;
// Bounds of FlushStandardError and of the fault handler: for the write
// claim, and for room in a pipe that takes nothing at all meanwhile.
constexpr int kClaimWaitMs = 1000;
constexpr int kFaultClaimWaitMs = 200;
constexpr int kRoomWaitMs = 250;

static_assert((kCapacity & (kCapacity - 1)) == 0, "ring indexes by mask");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the fault handler reads the counters");
static_assert(std::atomic<pid_t>::is_always_lock_free, "the fault handler takes the claim");

// Bytes [g_written, g_taken) of the endless stream of texts are held at
// their offsets modulo kCapacity. g_taken moves under the adding lock once
// the bytes are in place; g_written moves only by the holder of the claim.
// The counters sit on cache lines of their own.
char g_ring[kCapacity];
alignas(64) std::atomic<uint64_t> g_taken{0};
alignas(64) std::atomic<uint64_t> g_written{0};
std::atomic<pid_t> g_writer{0};  // holder of the write claim, 0 for none

// What the writers share with the flusher thread. The flags are set by the
// flusher under the mutex before it waits; a writer that clears one takes
// the mutex before it wakes the flusher, so the wake cannot come between
// the flusher's last look at the ring and its wait.
struct Console {
  Console() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&add, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  pthread_mutex_t add;  // adding a text: the copy and g_taken's move
  std::mutex mutex;  // the flusher's wait; starting the flusher
  std::condition_variable wake;
  std::atomic<bool> flusher_started{false};
  std::atomic<bool> flusher_idle{false};       // waits for a first text: wake it
  std::atomic<bool> flusher_gathering{false};  // waits out kGatherTime: wake it at kWakeSize
};

// Built in place once and never destroyed, so the flusher and exit handlers
// may use it while static objects are torn down; a forked child builds it
// afresh in the same place.
alignas(64) unsigned char g_console_storage[sizeof(Console)];
alignas(64) std::atomic<Console*> g_console{nullptr};
std::once_flag g_console_once;

// Sequentially consistent: the flusher's look at it after raising a flag
// and a writer's look at the flag after publishing see one another.
uint64_t Held() {
  return g_taken.load() - g_written.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------- writing out
// Everything here is async-signal-safe: the fault handler uses it.

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void SleepOneMs() {
  timespec ts{0, 1000000};
  nanosleep(&ts, nullptr);
}

// Takes the write claim, waiting up to wait_ms for its holder (< 0: without
// limit). True when self holds it.
bool Claim(pid_t self, int wait_ms) {
  for (int waited = 0;; ++waited) {
    pid_t holder = 0;
    if (g_writer.compare_exchange_strong(holder, self, std::memory_order_acquire)) return true;
    if (holder == self) return true;
    if (wait_ms >= 0 && waited >= wait_ms) return false;
    SleepOneMs();
  }
}

void Release(pid_t self) {
  pid_t holder = self;
  g_writer.compare_exchange_strong(holder, 0, std::memory_order_release);
}

enum class Outcome { kDone, kNoRoom };

// With the claim held: writes out what the ring holds at the call, in order
// (later texts wait for the next call, so a busy program still gets large
// writes), until that is done (kDone) or a pipe has taken nothing for
// wait_ms (kNoRoom). A descriptor that fails, or a pipe nobody reads any
// more, drops what is held: those bytes were reported as taken, as a full
// pipe's were before.
Outcome WritePending(int wait_ms) {
  // Looked at on each call: tests and tools may point standard error at
  // another descriptor, and it costs one call per large write.
  struct stat st;
  bool regular = fstat(STDERR_FILENO, &st) == 0 && S_ISREG(st.st_mode);
  int64_t deadline = MonotonicMs() + wait_ms;
  const uint64_t taken = g_taken.load(std::memory_order_acquire);
  for (;;) {
    uint64_t written = g_written.load(std::memory_order_relaxed);
    if (written >= taken) return Outcome::kDone;
    size_t offset = static_cast<size_t>(written & (kCapacity - 1));
    size_t pending = static_cast<size_t>(taken - written);
    size_t first = std::min(pending, kCapacity - offset);
    ssize_t n;
    if (regular) {
      // One call: the kernel keeps it whole against writes of other processes.
      iovec parts[2] = {{g_ring + offset, first}, {g_ring, pending - first}};
      n = writev(STDERR_FILENO, parts, pending > first ? 2 : 1);
    } else {
      pollfd pfd{STDERR_FILENO, POLLOUT, 0};
      int64_t left = std::max<int64_t>(deadline - MonotonicMs(), 0);
      int ready = poll(&pfd, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return Outcome::kNoRoom;
      if (ready < 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ||
          (pfd.revents & POLLOUT) == 0) {
        g_written.store(taken, std::memory_order_release);
        return Outcome::kDone;
      }
      n = write(STDERR_FILENO, g_ring + offset, std::min(first, size_t{PIPE_BUF}));
    }
    if (n < 0 && errno == EINTR) continue;
    // Someone set O_NONBLOCK on the shared description: wait as for a full pipe.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Outcome::kNoRoom;
    if (n <= 0) {
      g_written.store(taken, std::memory_order_release);
      return Outcome::kDone;
    }
    g_written.store(written + static_cast<uint64_t>(n), std::memory_order_release);
    if (!regular) deadline = MonotonicMs() + wait_ms;  // a reader that keeps up gets it all
  }
}

// ---------------------------------------------------------------- flusher

// Writes out everything held; on a full pipe it waits for room without the
// claim, so FlushStandardError is not held up by a stalled reader.
void WriteOutFromFlusher(pid_t self) {
  for (;;) {
    Claim(self, -1);  // other holders write without waiting long
    Outcome outcome = WritePending(0);
    Release(self);
    if (outcome == Outcome::kDone) return;
    pollfd pfd{STDERR_FILENO, POLLOUT, 0};
    poll(&pfd, 1, kRoomPollMs);
  }
}

void FlusherLoop(Console* console) {
  EnterThreadFaultStack();
  pid_t self = gettid();
  std::unique_lock<std::mutex> lock(console->mutex);
  for (;;) {
    for (;;) {
      console->flusher_idle.store(true);
      if (Held() != 0) break;
      console->wake.wait(lock);
    }
    console->flusher_idle.store(false);
    auto until = std::chrono::steady_clock::now() + kGatherTime;
    for (;;) {
      console->flusher_gathering.store(true);
      if (Held() >= kWakeSize) break;
      if (console->wake.wait_until(lock, until) == std::cv_status::timeout) break;
    }
    console->flusher_gathering.store(false);
    lock.unlock();
    WriteOutFromFlusher(self);
    lock.lock();
  }
}

// Under the lock. The thread gets every signal blocked but the synchronous
// faults, so console events still reach their own waiting thread however
// early the first text comes. False when no thread can be had.
bool StartFlusher(Console& console) {
  sigset_t blocked, old;
  sigfillset(&blocked);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, sig);
  pthread_sigmask(SIG_SETMASK, &blocked, &old);
  bool started = true;
  try {
    std::thread(FlusherLoop, &console).detach();
  } catch (...) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

// ---------------------------------------------------------------- process life

void BeforeFork() {
  g_console.load()->mutex.lock();
  pthread_mutex_lock(&g_console.load()->add);
}
void AfterForkInParent() {
  pthread_mutex_unlock(&g_console.load()->add);
  g_console.load()->mutex.unlock();
}
// The child has no flusher, and what the ring holds is the parent's to
// write: the child starts empty, with new locks and its own flusher later.
void AfterForkInChild() {
  g_written.store(g_taken.load(std::memory_order_relaxed), std::memory_order_relaxed);
  g_writer.store(0, std::memory_order_relaxed);
  g_console.store(new (g_console_storage) Console);
}

void FlushAtExit() { FlushStandardError(); }

Console& State() {
  if (Console* console = g_console.load(std::memory_order_acquire)) return *console;
  std::call_once(g_console_once, [] {
    // The ring's pages are touched here, once, before any text: otherwise
    // the first megabyte of texts takes a page fault every 4 KB while it
    // holds the adding lock that every logging thread waits for (costly on
    // a virtual machine). Nothing is in the ring yet.
    std::memset(g_ring, 0, kCapacity);
    g_console.store(new (g_console_storage) Console);
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
    std::atexit(FlushAtExit);
  });
  return *g_console.load();
}

void CopyIn(uint64_t at, std::string_view text) {
  size_t offset = static_cast<size_t>(at & (kCapacity - 1));
  size_t first = std::min(text.size(), kCapacity - offset);
  std::memcpy(g_ring + offset, text.data(), first);
  std::memcpy(g_ring, text.data() + first, text.size() - first);
}

}  // namespace

size_t WriteStandardErrorNoWait(std::string_view text) {
  if (text.empty()) return 0;
  Console& console = State();
  bool flusher = console.flusher_started.load(std::memory_order_acquire);
  if (!flusher) {
    std::lock_guard<std::mutex> lock(console.mutex);
    if (!console.flusher_started.load()) console.flusher_started.store(StartFlusher(console));
    flusher = console.flusher_started.load();
  }
  size_t taken = 0;
  uint64_t held = 0;
  pthread_mutex_lock(&console.add);
  {
    const uint64_t at = g_taken.load(std::memory_order_relaxed);
    held = at - g_written.load(std::memory_order_acquire);
    taken = std::min(text.size(), static_cast<size_t>(kCapacity - held));
    CopyIn(at, text.substr(0, taken));
    g_taken.store(at + taken);
    held += taken;
  }
  pthread_mutex_unlock(&console.add);
  if (taken > 0) {
    // Cheap looks first: the flags are read by every writer, cleared by one.
    bool wake = false;
    if (console.flusher_idle.load() && console.flusher_idle.exchange(false)) {
      wake = true;
    } else if (held >= kWakeSize &&
               console.flusher_gathering.load() && console.flusher_gathering.exchange(false)) {
      wake = true;
    }
    if (wake) {
      { std::lock_guard<std::mutex> lock(console.mutex); }
      console.wake.notify_one();
    }
  }
  if (!flusher) {
    // No thread could be had: write what fits now, as a flusher would; a
    // claim held elsewhere writes it or leaves it to the next text.
    pid_t self = gettid();
    if (Claim(self, 0)) {
      WritePending(0);
      Release(self);
    }
  }
  return taken;
}

void FlushStandardError() {
  if (Held() == 0) return;
  pid_t self = gettid();
  if (!Claim(self, kClaimWaitMs)) return;
  WritePending(kRoomWaitMs);
  Release(self);
}

void FlushStandardErrorForFault() {
  int saved_errno = errno;
  if (Held() != 0) {
    // Best effort: a holder that does not let go in time (it may be the
    // faulting thread itself, or stuck) is overruled; a chunk may then
    // appear twice, which beats losing the lines before the fault.
    pid_t self = gettid();
    if (!Claim(self, kFaultClaimWaitMs)) g_writer.store(self);
    WritePending(kRoomWaitMs);
  }
  errno = saved_errno;
}

namespace {

// What standard output is, looked at once: no code of the programs points
// it elsewhere once they run (child processes get their own).
enum class OutputKind { kNull, kRegular, kOther };

OutputKind StandardOutputKind() {
  static const OutputKind kind = [] {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) return OutputKind::kOther;
    if (S_ISREG(st.st_mode)) return OutputKind::kRegular;
    if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) return OutputKind::kNull;
    return OutputKind::kOther;
  }();
  return kind;
}

}  // namespace

size_t WriteStandardOutputIfReady(std::string_view text) {
  // A program run as a service often has /dev/null there: the echo, one
  // line of each transaction, takes it all without a call. A regular file
  // is always ready, so only pipes, terminals and sockets are asked first.
  const OutputKind kind = StandardOutputKind();
  if (kind == OutputKind::kNull) return text.size();
  static std::mutex mutex;  // keeps echoed lines whole and in order
  std::lock_guard<std::mutex> lock(mutex);
  size_t done = 0;
  while (done < text.size()) {
    pollfd pfd{STDOUT_FILENO, POLLOUT, 0};
    if (kind != OutputKind::kRegular &&
        (poll(&pfd, 1, 0) != 1 || (pfd.revents & POLLOUT) == 0)) {
      break;
    }
    size_t piece = std::min(text.size() - done, size_t{PIPE_BUF});
    ssize_t n = write(STDOUT_FILENO, text.data() + done, piece);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace plat
