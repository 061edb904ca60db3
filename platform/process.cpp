// Process-wide facts (data root, program directory, exit), child
// processes started with posix_spawn, never through a shell, and the
// arguments of running processes.
#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace plat {

const std::string& DataRoot() {
  // Asked for several times per request. A running program's environment
  // does not change (tests set the variable between cases), so each thread
  // keeps the root built from the value it last saw and builds it anew only
  // when the variable's text differs.
  const char* env = getenv("ZINT_DATA_DIR");
  if (env == nullptr || env[0] == '\0') env = "/var/lib/zint";
  thread_local std::string seen;
  thread_local std::string root;
  if (root.empty() || seen != env) {
    seen = env;
    root = seen;
    if (root.back() != '/') root += '/';
  }
  return root;
}

namespace {

std::string ReadExecutableDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  constexpr std::string_view kDeleted = " (deleted)";
  if (buffer.size() > kDeleted.size() &&
      buffer.compare(buffer.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    buffer.resize(buffer.size() - kDeleted.size());
  size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) return std::string();
  return buffer.substr(0, slash + 1);
}

}  // namespace

std::string ExecutableDirectory() {
  // The running program's file stays where it was started from (a rebuild
  // replaces it under the same name), so the link is read once; the web
  // server asks for it on every request.
  static const std::string cached = ReadExecutableDirectory();
  return cached.empty() ? ReadExecutableDirectory() : cached;
}

void ReleaseFreeMemory() { malloc_trim(0); }

void KeepFreedMemory() {
  // Setting either also ends glibc's own adjustment of both. Blocks of 1 MB
  // and more (large request bodies) get a mapping of their own, handed back
  // when freed: a thread's pool keeps the top of its heap below the trim
  // threshold even through malloc_trim, so a burst of large bodies would
  // otherwise stay held after the connections close.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

void ExitProcess(int code) { _exit(code & 0xFF); }

namespace {

uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Milliseconds left before deadline for poll(): -1 = no limit.
int PollTimeout(uint64_t deadline) {
  if (deadline == 0) return -1;
  uint64_t now = NowMs();
  if (now >= deadline) return 0;
  uint64_t left = deadline - now;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Reaps pid if it has ended; true when reaped (status filled).
bool TryReap(pid_t pid, int* status) {
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {  // not ours any more (someone else reaped it)
      *status = -1;
      return true;
    }
    return false;
  }
}

void ReapBlocking(pid_t pid, int* status) {
  while (waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) {
      *status = -1;
      return;
    }
  }
}

// A pipe that holds text and whose writing end is closed: its reading end
// (close-on-exec), or -1 with errno set (EMSGSIZE when the text does not
// fit in the pipe).
int FilledPipe(const std::string& text) {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // Never blocks: a text the pipe cannot hold is refused, not half written.
  ssize_t put = 0;
  if (!text.empty() && fcntl(fds[1], F_SETFL, O_NONBLOCK) == 0) put = write(fds[1], text.data(), text.size());
  const bool whole = static_cast<size_t>(put) == text.size();
  close(fds[1]);
  if (!whole) {
    close(fds[0]);
    errno = EMSGSIZE;
    return -1;
  }
  return fds[0];
}

}  // namespace

SpawnResult RunProcess(const std::vector<std::string>& argv, uint32_t timeout_ms,
                       bool capture_output, size_t max_output,
                       const std::string& stdin_path, bool merge_stderr, bool stop_at_max,
                       const std::string* fd3_input) {
  SpawnResult result;
  if (argv.empty() || argv[0].empty()) {
    errno = EINVAL;
    return result;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child reads nothing from our console: its own input file or nothing.
  if (!stdin_path.empty() && access(stdin_path.c_str(), R_OK) != 0) return result;
  // The input of descriptor 3: written whole and its writing end closed
  // here, so the child reads the text and then its end.
  int input_fd = -1;
  if (fd3_input != nullptr && (input_fd = FilledPipe(*fd3_input)) < 0) return result;
  int pipe_fds[2] = {-1, -1};
  if (capture_output && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const int saved = errno;
    if (input_fd >= 0) close(input_fd);
    errno = saved;
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(),
                                   O_RDONLY, 0);
  if (capture_output) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  if (merge_stderr) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, input_fd, 3);
  // Descriptors opened elsewhere without O_CLOEXEC would carry our file
  // locks into the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, input_fd >= 0 ? 4 : 3);

  // The child gets default signal handling: our blocked control signals and
  // ignored SIGPIPE would otherwise be inherited through exec.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (capture_output) close(pipe_fds[1]);
  if (input_fd >= 0) close(input_fd);
  if (rc != 0) {
    if (capture_output) close(pipe_fds[0]);
    errno = rc;
    return result;
  }
  result.started = true;

  uint64_t deadline = timeout_ms == 0 ? 0 : NowMs() + timeout_ms;
  // A pidfd lets one poll() wait for both output and the child's end; without
  // one (old kernels) we look every 10 ms.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int out_fd = capture_output ? pipe_fds[0] : -1;
  int status = 0;
  bool reaped = false;

  auto read_some = [&](int wait_ms) {
    struct pollfd p = {out_fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return false;
    char buffer[16384];
    ssize_t got = read(out_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) {
      close(out_fd);
      out_fd = -1;
      return false;
    }
    // Past the limit we keep reading (so the child never blocks) but drop
    // it, unless the caller wants the child stopped there.
    size_t room = max_output > result.output.size() ? max_output - result.output.size() : 0;
    size_t keep = static_cast<size_t>(got) < room ? static_cast<size_t>(got) : room;
    result.output.append(buffer, keep);
    if (stop_at_max && keep < static_cast<size_t>(got)) {
      result.output_cut = true;
      close(out_fd);
      out_fd = -1;
      return false;
    }
    return true;
  };

  while (!reaped) {
    struct pollfd fds[2];
    nfds_t count = 0;
    int out_index = -1, pid_index = -1;
    if (out_fd >= 0) {
      out_index = static_cast<int>(count);
      fds[count++] = {out_fd, POLLIN, 0};
    }
    if (pidfd >= 0) {
      pid_index = static_cast<int>(count);
      fds[count++] = {pidfd, POLLIN, 0};
    }
    int wait_ms = PollTimeout(deadline);
    if (pidfd < 0 && (wait_ms < 0 || wait_ms > 10)) wait_ms = 10;
    int n = poll(fds, count, wait_ms);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && out_index >= 0 && fds[out_index].revents != 0) read_some(0);
    if (result.output_cut && !reaped) {
      kill(pid, SIGKILL);
      ReapBlocking(pid, &status);
      reaped = true;
      break;
    }
    if (pidfd < 0 || (n > 0 && pid_index >= 0 && fds[pid_index].revents != 0))
      reaped = TryReap(pid, &status);
    if (!reaped && deadline != 0 && NowMs() >= deadline) {
      kill(pid, SIGKILL);
      ReapBlocking(pid, &status);
      result.timed_out = true;
      reaped = true;
    }
  }
  if (!reaped) {
    kill(pid, SIGKILL);
    ReapBlocking(pid, &status);
  }
  // What the child wrote before it ended; a grandchild that still holds the
  // pipe does not keep us waiting.
  while (out_fd >= 0 && !result.timed_out && read_some(0)) {
  }
  if (out_fd >= 0) close(out_fd);
  if (pidfd >= 0) close(pidfd);

  if (!result.timed_out && !result.output_cut && status != -1 && WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else
    result.exit_code = -1;
  return result;
}

std::vector<std::string> ProcessArguments(int pid) {
  std::vector<std::string> args;
  if (pid <= 0) return args;
  const int fd = open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  // Each argument ends with a NUL.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace plat
