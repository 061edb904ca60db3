// powercut_fs BACKING MOUNTPOINT [fuse options]
//
// A disk that forgets, at a power cut, everything that was not flushed: a
// FUSE file system holding one file, "disk.img" (BACKING/disk.img, made
// beforehand at its final size). Writes stay in memory, page by page; an
// fsync or fdatasync of the file writes them to BACKING/disk.img and
// flushes it. SIGUSR1 is the cut: every write not yet flushed is dropped,
// and from then on every write and flush fails (EIO), as a disk without
// power would; unmount it then (fusermount3 -u).
//
// Put a loop device on MOUNTPOINT/disk.img and a file system on the loop
// device: every flush that file system makes (fsync, fdatasync and syncfs
// of its users, its own journal commits) reaches this layer as an fsync of
// the image, so after the cut the backing image holds exactly what was
// flushed. The layer sits under the file system, not in place of it,
// because the kernel never passes syncfs to a FUSE server: a FUSE layer
// holding files could not tell a group flush by syncfs from no flush.
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kPage = 4096;
constexpr char kName[] = "/disk.img";

struct State {
  int backing = -1;
  std::string backing_dir;
  off_t size = 0;
  std::mutex mutex;
  std::map<uint64_t, std::array<char, kPage>> pending;  // written, not flushed
  bool cut = false;
  uint64_t flushes = 0;
};

State g;

bool ReadBacking(uint64_t page, char* out) {
  memset(out, 0, kPage);
  off_t at = static_cast<off_t>(page * kPage);
  if (at >= g.size) return true;
  ssize_t n = pread(g.backing, out, kPage, at);
  return n >= 0;
}

int GetAttr(const char* path, struct stat* st, struct fuse_file_info*) {
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (strcmp(path, kName) != 0) return -ENOENT;
  st->st_mode = S_IFREG | 0644;
  st->st_nlink = 1;
  st->st_size = g.size;
  st->st_blocks = (g.size + 511) / 512;
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, kName + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* path, struct fuse_file_info*) {
  return strcmp(path, kName) == 0 ? 0 : -ENOENT;
}

int Read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info*) {
  if (offset >= g.size) return 0;
  if (offset + static_cast<off_t>(size) > g.size) size = static_cast<size_t>(g.size - offset);
  std::lock_guard<std::mutex> lock(g.mutex);
  size_t done = 0;
  char page_data[kPage];
  while (done < size) {
    uint64_t at = static_cast<uint64_t>(offset) + done;
    uint64_t page = at / kPage;
    size_t in_page = at % kPage;
    size_t take = std::min(kPage - in_page, size - done);
    auto it = g.pending.find(page);
    const char* source = nullptr;
    if (it != g.pending.end()) {
      source = it->second.data();
    } else {
      if (!ReadBacking(page, page_data)) return -EIO;
      source = page_data;
    }
    memcpy(buffer + done, source + in_page, take);
    done += take;
  }
  return static_cast<int>(size);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, struct fuse_file_info*) {
  std::lock_guard<std::mutex> lock(g.mutex);
  if (g.cut) return -EIO;
  if (offset + static_cast<off_t>(size) > g.size) return -ENOSPC;
  size_t done = 0;
  while (done < size) {
    uint64_t at = static_cast<uint64_t>(offset) + done;
    uint64_t page = at / kPage;
    size_t in_page = at % kPage;
    size_t take = std::min(kPage - in_page, size - done);
    auto it = g.pending.find(page);
    if (it == g.pending.end()) {
      it = g.pending.emplace(page, std::array<char, kPage>{}).first;
      if (take < kPage && !ReadBacking(page, it->second.data())) return -EIO;
    }
    memcpy(it->second.data() + in_page, buffer + done, take);
    done += take;
  }
  return static_cast<int>(size);
}

int Fsync(const char*, int, struct fuse_file_info*) {
  std::lock_guard<std::mutex> lock(g.mutex);
  if (g.cut) return -EIO;
  for (const auto& [page, data] : g.pending) {
    if (pwrite(g.backing, data.data(), kPage, static_cast<off_t>(page * kPage)) !=
        static_cast<ssize_t>(kPage)) {
      return -EIO;
    }
  }
  if (fdatasync(g.backing) != 0) return -EIO;
  g.pending.clear();
  ++g.flushes;
  return 0;
}

int Truncate(const char*, off_t size, struct fuse_file_info*) {
  return size == g.size ? 0 : -EPERM;
}

int StatFs(const char*, struct statvfs* st) {
  return statvfs(g.backing_dir.c_str(), st) == 0 ? 0 : -errno;
}

int Release(const char*, struct fuse_file_info*) { return 0; }

// SIGUSR1 arrives here (blocked everywhere else): the cut.
void CutWatcher() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    std::lock_guard<std::mutex> lock(g.mutex);
    size_t dropped = g.pending.size();
    g.pending.clear();
    g.cut = true;
    fprintf(stderr, "powercut_fs: cut after %llu flushes, %zu unflushed pages dropped\n",
            static_cast<unsigned long long>(g.flushes), dropped);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s BACKING MOUNTPOINT [fuse options]\n", argv[0]);
    return 2;
  }
  g.backing_dir = argv[1];
  std::string image = g.backing_dir + kName;
  g.backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st;
  if (g.backing < 0 || fstat(g.backing, &st) != 0) {
    fprintf(stderr, "powercut_fs: cannot open %s: %s\n", image.c_str(), strerror(errno));
    return 1;
  }
  g.size = st.st_size;

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(CutWatcher).detach();

  struct fuse_operations ops = {};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.fsync = Fsync;
  ops.truncate = Truncate;
  ops.statfs = StatFs;
  ops.release = Release;
  // fuse_main sees: program, mount point, foreground, then the options given.
  std::string program = argv[0];
  std::string foreground = "-f";
  std::vector<char*> args = {program.data(), argv[2], foreground.data()};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
