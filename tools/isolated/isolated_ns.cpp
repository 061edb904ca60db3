// isolated_ns [--inside] COMMAND [ARG...]
//
// The work of scripts/isolated done in one process, for the script to exec
// when it is built: each black-box test and benchmark runs through it, and
// the script's own way (a mount, cp, mkdir or ip process per step, some
// thirty in all) costs about a second of CPU a run on a loaded machine.
// Does what the script does, step for step (its header comment says why
// each is there):
// - unshares the mount and network namespaces and makes every mount
//   private, as `unshare --mount --net --propagation private` does; sets
//   ZINT_ISOLATION=namespace;
// - lays a private /dev over /dev: built on a tmpfs staged at
//   /dev/shm/.dev under a fresh tmpfs /dev/shm, holding the common device
//   nodes bound from the machine's /dev, its links copied, ptmx as a link
//   into pts, a fresh tmpfs shm, and no log;
// - brings the namespace's loopback up (SIOCSIFFLAGS, as `ip link set lo
//   up` does);
// - execs COMMAND, which keeps this process, its signals and its exit
//   status.
// With --inside it does only the /dev and loopback steps, in the namespaces
// it runs in. Where the namespaces cannot be made it runs COMMAND under
// `flock /tmp/zint-orviks-test.lock` with ZINT_ISOLATION=lock, as the
// script does. Writes nothing outside the mounts it makes.
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr char kLock[] = "/tmp/zint-orviks-test.lock";
constexpr char kStage[] = "/dev/shm/.dev";
// The entries of the machine's /dev that the private one takes over; fuse
// and loop-control serve the power-cut layer (bench/powercut.py).
constexpr const char* kDevEntries[] = {
    "null", "zero", "full", "random", "urandom", "tty", "pts", "mqueue",
    "fd", "stdin", "stdout", "stderr", "fuse", "loop-control"};

[[noreturn]] void Fail(const char* call, const std::string& what) {
  fprintf(stderr, "isolated: %s %s: %s\n", call, what.c_str(), strerror(errno));
  exit(1);
}

void MountOrFail(const char* source, const std::string& target, const char* type,
                 unsigned long flags, const char* options) {
  if (mount(source, target.c_str(), type, flags, options) != 0) Fail("mount", target);
}

// The private /dev, laid over /dev in the current mount namespace.
void MakeDev() {
  MountOrFail("zint-shm", "/dev/shm", "tmpfs", 0, "mode=1777");
  const std::string stage = kStage;
  if (mkdir(kStage, 0777) != 0) Fail("mkdir", stage);
  MountOrFail("zint-dev", stage, "tmpfs", 0, "mode=755");
  // A bound copy of the ptmx node finds no pts beside it and every openpty
  // fails; the link reaches the pts instance bound below.
  if (symlink("pts/ptmx", (stage + "/ptmx").c_str()) != 0) Fail("symlink", stage + "/ptmx");
  for (const char* name : kDevEntries) {
    const std::string entry = std::string("/dev/") + name;
    const std::string copy = stage + "/" + name;
    struct stat st;
    if (lstat(entry.c_str(), &st) != 0) continue;  // not on this machine
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(entry.c_str(), target, sizeof target - 1);
      if (n < 0) Fail("readlink", entry);
      target[n] = '\0';
      if (symlink(target, copy.c_str()) != 0) Fail("symlink", copy);
    } else if (S_ISDIR(st.st_mode)) {
      if (mkdir(copy.c_str(), 0777) != 0) Fail("mkdir", copy);
      MountOrFail(entry.c_str(), copy, nullptr, MS_BIND | MS_REC, nullptr);
    } else {
      int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) Fail("open", copy);
      close(fd);
      MountOrFail(entry.c_str(), copy, nullptr, MS_BIND, nullptr);
    }
  }
  const std::string shm = stage + "/shm";
  if (mkdir(shm.c_str(), 01777) != 0) Fail("mkdir", shm);
  if (chmod(shm.c_str(), 01777) != 0) Fail("chmod", shm);  // past the umask
  MountOrFail("zint-shm", shm, "tmpfs", 0, "mode=1777");
  MountOrFail(kStage, "/dev", nullptr, MS_BIND | MS_REC, nullptr);
}

void BringUpLoopback() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket", "for lo");
  struct ifreq request;
  memset(&request, 0, sizeof request);
  strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) Fail("ioctl SIOCGIFFLAGS", "lo");
  request.ifr_flags |= IFF_UP;
  if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) Fail("ioctl SIOCSIFFLAGS", "lo");
  close(fd);
}

// Replaces this process with command (searched in PATH); a command that
// cannot be run exits 127 when it is missing and 126 otherwise, as the
// shell's exec does.
[[noreturn]] void Exec(char** command) {
  execvp(command[0], command);
  int error = errno;
  fprintf(stderr, "isolated: %s: %s\n", command[0], strerror(error));
  exit(error == ENOENT ? 127 : 126);
}

// Without namespaces: one isolated command at a time, machine-wide.
[[noreturn]] void ExecUnderLock(const char* why, char** command) {
  fprintf(stderr, "isolated: %s; waiting for %s\n", why, kLock);
  setenv("ZINT_ISOLATION", "lock", 1);
  std::vector<char*> argv = {const_cast<char*>("flock"), const_cast<char*>(kLock)};
  for (char** arg = command; *arg != nullptr; ++arg) argv.push_back(*arg);
  argv.push_back(nullptr);
  Exec(argv.data());
}

}  // namespace

int main(int argc, char** argv) {
  bool inside = argc > 1 && strcmp(argv[1], "--inside") == 0;
  char** command = argv + (inside ? 2 : 1);
  if (argc < (inside ? 3 : 2)) {
    fprintf(stderr, "usage: %s [--inside] COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  if (!inside) {
    if (geteuid() != 0) ExecUnderLock("not root", command);
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) ExecUnderLock("no namespaces here", command);
    MountOrFail("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    setenv("ZINT_ISOLATION", "namespace", 1);
  }
  MakeDev();
  BringUpLoopback();
  Exec(command);
}
