// Files shared between threads and programs: share-mode opens emulated with
// OFD locks, publishing under a temporary name, directory scans.
// Temporaries are named ".tmp-<pid>-<n>-<name>" beside their final name;
// ScanDirectory never lists them, so no queue scanner sees half a file.
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/ofd_lock.h"

namespace plat {

namespace {

constexpr std::string_view kTempPrefix = ".tmp-";
constexpr int kMaxOtherHolderStepMs = 16;

// Every close of a locked File counts here, so OpenFileWaiting wakes as soon
// as a holder in this process lets go instead of sleeping a fixed time.
std::atomic<uint64_t> g_lock_releases{0};
std::atomic<int> g_release_waiters{0};
std::mutex g_release_mutex;
std::condition_variable g_released;

void NoteLockReleased() {
  g_lock_releases.fetch_add(1);
  if (g_release_waiters.load() > 0) {
    std::lock_guard<std::mutex> lock(g_release_mutex);
    g_released.notify_all();
  }
}

FileError ErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return FileError::NotFound;
    case EEXIST:
      return FileError::Exists;
    case ENOSPC:
    case EDQUOT:
      return FileError::NoSpace;
    default:
      return FileError::Other;
  }
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The process id for temporary names, asked of the kernel once per process
// (a forked child asks again) instead of once per file.
std::atomic<pid_t> g_pid{0};

pid_t ProcessIdForNames() {
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] { g_pid.store(0, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  pid = getpid();
  g_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

std::string TempNameFor(std::string_view final_name) {
  static std::atomic<unsigned long> counter{0};
  std::string name(kTempPrefix);
  name += std::to_string(ProcessIdForNames());
  name += '-';
  name += std::to_string(counter.fetch_add(1));
  name += '-';
  // Keep the whole name within NAME_MAX.
  name += final_name.substr(0, 200);
  return name;
}

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool WriteFd(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0 || errno == EINVAL;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

// Writes data to a new temporary beside final_path; with flush, flushes it
// and closes it. Without, the descriptor stays open and goes to *kept.
// Returns the temporary's path, or empty with errno set.
std::string WriteTemporary(const std::string& dir, std::string_view final_name,
                           std::string_view data, bool flush = true, int* kept = nullptr) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = JoinPath(dir, TempNameFor(final_name));
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // a stale temporary of an earlier run
      return std::string();
    }
    bool ok = WriteFd(fd, data.data(), data.size()) && (!flush || fdatasync(fd) == 0);
    int saved = errno;
    if (ok && kept != nullptr) {
      *kept = fd;
      return temp;
    }
    if (close(fd) != 0 && ok) {
      ok = false;
      saved = errno;
    }
    if (!ok) {
      unlink(temp.c_str());
      errno = saved;
      return std::string();
    }
    return temp;
  }
  errno = EEXIST;
  return std::string();
}

bool GlobMatchAll(std::string_view pattern) {
  return pattern.empty() || pattern == "*" || pattern == "*.*";
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// ---------------------------------------------------------------- File

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_), locked_(other.locked_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.locked_ = false;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    locked_ = other.locked_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.locked_ = false;
  }
  return *this;
}

long File::Read(void* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(fd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

long File::ReadAt(void* buffer, size_t size, int64_t offset) {
  for (;;) {
    ssize_t n = pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool File::Write(const void* data, size_t size) { return WriteFd(fd_, data, size); }

bool File::WriteAt(const void* data, size_t size, int64_t offset) {
  const char* p = static_cast<const char*>(data);
  off_t at = static_cast<off_t>(offset);
  while (size > 0) {
    ssize_t n = pwrite(fd_, p, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool File::WriteGatherAt(const std::string_view* parts, size_t count, int64_t offset) {
  constexpr size_t kMaxParts = 64;
  if (count > kMaxParts) {
    errno = EINVAL;
    return false;
  }
  struct iovec vec[kMaxParts];
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    if (parts[i].empty()) continue;
    vec[used].iov_base = const_cast<char*>(parts[i].data());
    vec[used].iov_len = parts[i].size();
    ++used;
  }
  struct iovec* next = vec;
  off_t at = static_cast<off_t>(offset);
  while (used > 0) {
    ssize_t n = pwritev(fd_, next, static_cast<int>(used), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    size_t left = static_cast<size_t>(n);
    while (used > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --used;
    }
    if (used > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return true;
}

bool File::ReadAll(std::string& out, int64_t known_size) {
  out.clear();
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd_, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
    offset += n;
    if (known_size >= 0 && static_cast<size_t>(n) < sizeof buffer && offset >= known_size) {
      return true;
    }
  }
}

bool File::Seek(int64_t offset) { return lseek(fd_, offset, SEEK_SET) >= 0; }

bool File::SeekEnd() { return lseek(fd_, 0, SEEK_END) >= 0; }

int64_t File::Size() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

int64_t File::Position() const {
  off_t at = lseek(fd_, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

bool File::Truncate(int64_t length) { return length >= 0 && ftruncate(fd_, length) == 0; }

bool File::Sync() { return fdatasync(fd_) == 0; }

void File::Close() {
  if (fd_ >= 0) {
    close(fd_);  // drops the OFD lock with the last reference
    fd_ = -1;
    if (locked_) NoteLockReleased();
    locked_ = false;
  }
  path_.clear();
}

// ---------------------------------------------------------------- opening

FileError OpenFile(const std::string& path, Access access, Share share,
                   Disposition disposition, File& out) {
  out.Close();
  bool writes = access != Access::Read;

  // Which lock the share mode asks for (F_RDLCK is 0, so "none" is its own flag).
  bool take_lock = share != Share::ShareAll;
  short lock_type = F_WRLCK;
  if (share == Share::ShareRead && !writes) lock_type = F_RDLCK;

  // An exclusive lock needs a descriptor open for writing, so a reader that
  // denies others opens read-write; it never writes through it.
  bool open_rw = access == Access::ReadWrite ||
                 (access == Access::Read && take_lock && lock_type == F_WRLCK);
  int flags = O_CLOEXEC;
  if (open_rw) flags |= O_RDWR;
  else if (writes) flags |= O_WRONLY;
  else flags |= O_RDONLY;

  switch (disposition) {
    case Disposition::OpenExisting:
    case Disposition::TruncateExisting:
      break;
    case Disposition::OpenExistingNoFollow:
      flags |= O_NOFOLLOW | O_NONBLOCK;
      break;
    case Disposition::OpenExistingNoBlock:
      flags |= O_NONBLOCK;
      break;
    case Disposition::CreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case Disposition::OpenAlways:
    case Disposition::CreateAlways:
      flags |= O_CREAT;
      break;
  }

  int fd = open(path.c_str(), flags, 0666);
  if (fd < 0 && errno == EACCES && access == Access::Read && open_rw) {
    // A read-only file: deny writers with a shared lock instead.
    flags = (flags & ~O_RDWR) | O_RDONLY;
    lock_type = F_RDLCK;
    fd = open(path.c_str(), flags, 0666);
  }
  if (fd < 0) return ErrorFromErrno(errno);

  if (take_lock) {
    if (!SetWholeFileLock(fd, lock_type)) {
      int saved = errno;
      close(fd);
      errno = saved;
      if (saved == EAGAIN || saved == EACCES) return FileError::SharingViolation;
      return ErrorFromErrno(saved);
    }
  } else if (WholeFileLockConflicts(fd, writes ? F_WRLCK : F_RDLCK)) {
    // We share everything, but a holder that denies what we want to do
    // still keeps us out.
    close(fd);
    errno = EAGAIN;
    return FileError::SharingViolation;
  }

  if (disposition == Disposition::CreateAlways ||
      disposition == Disposition::TruncateExisting) {
    if (ftruncate(fd, 0) != 0) {
      int saved = errno;
      close(fd);
      errno = saved;
      return ErrorFromErrno(saved);
    }
  }

  out.fd_ = fd;
  out.locked_ = take_lock;
  out.path_ = path;
  return FileError::Ok;
}

FileError OpenBesideAppendingWriter(const std::string& path, File& out) {
  out.Close();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return ErrorFromErrno(errno);
  out.fd_ = fd;
  out.path_ = path;
  return FileError::Ok;
}

FileError OpenFileWaiting(const std::string& path, Access access, Share share,
                          Disposition disposition, File& out, uint32_t wait_ms) {
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(wait_ms);
  for (int step_ms = 1;; step_ms = std::min(step_ms * 2, kMaxOtherHolderStepMs)) {
    uint64_t seen = g_lock_releases.load();
    FileError result = OpenFile(path, access, share, disposition, out);
    if (result != FileError::SharingViolation) return result;
    auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= limit) return result;
    int saved = errno;
    // A holder in this process wakes us as it closes; one in another
    // process is looked for again after a short, growing step.
    auto step = std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(step_ms), limit - waited);
    g_release_waiters.fetch_add(1);
    {
      std::unique_lock<std::mutex> lock(g_release_mutex);
      g_released.wait_for(lock, step, [&] { return g_lock_releases.load() != seen; });
    }
    g_release_waiters.fetch_sub(1);
    errno = saved;
  }
}

// ---------------------------------------------------------------- publishing

FileError PublishFile(const std::string& dir, const std::string& name,
                      std::string_view data) {
  if (!IsPlainName(name)) {
    errno = EINVAL;
    return FileError::Other;
  }
  std::string final_path = JoinPath(dir, name);
  std::string temp = WriteTemporary(dir, name, data);
  if (temp.empty()) return ErrorFromErrno(errno);

  FileError result = RenameNoReplace(temp, final_path);
  if (result != FileError::Ok) {
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return result;
  }
  // The file is in place and its data flushed. Should flushing the directory
  // fail, only the name's durability against power loss is in doubt; a
  // failure here would make the caller publish the message a second time.
  SyncDirectory(dir.empty() ? std::string(".") : dir);
  return FileError::Ok;
}

// ---------------------------------------------------------------- publishing, flushed later

UnflushedFile::~UnflushedFile() { Discard(); }

UnflushedFile::UnflushedFile(UnflushedFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

UnflushedFile& UnflushedFile::operator=(UnflushedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

bool UnflushedFile::Settle() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // Nothing is left to write after the flush of its file system; the wait
  // reports a write-back error of this file's data whenever it happened
  // since we opened it, which the flush of the whole file system may have
  // reported to somebody else.
  bool ok = sync_file_range(fd_, 0, 0,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                SYNC_FILE_RANGE_WAIT_AFTER) == 0;
  int saved = errno;
  if (close(fd_) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  fd_ = -1;
  errno = saved;
  return ok;
}

namespace {

bool IsMemoryFileSystem(const struct statfs& fs) {
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

// Whether a path lies on a file system held in memory, as asked within the
// last few seconds: writers ask for every file they place, and a statfs each
// time was two calls a request. A mount made over a directory is seen within
// kMemoryFsRecheck. Only answers that were had are kept. key: the path asked
// about, or for an open file its directory (a file is never a mount point).
constexpr auto kMemoryFsRecheck = std::chrono::seconds(5);
constexpr size_t kMemoryFsDirs = 64;
struct MemoryFsAnswer {
  std::string dir;
  bool memory = false;
  std::chrono::steady_clock::time_point until;
};
std::mutex g_memory_fs_mutex;
std::vector<MemoryFsAnswer>& MemoryFsAnswers() {
  static auto* answers = new std::vector<MemoryFsAnswer>;  // never destroyed
  return *answers;
}

// ask: statfs or fstatfs; false when it failed.
template <typename Ask>
bool CachedOnMemoryFileSystem(std::string_view dir, Ask ask) {
  const auto now = std::chrono::steady_clock::now();
  if (!dir.empty()) {
    std::lock_guard<std::mutex> guard(g_memory_fs_mutex);
    for (const MemoryFsAnswer& answer : MemoryFsAnswers()) {
      if (answer.dir == dir && answer.until > now) return answer.memory;
    }
  }
  struct statfs fs;
  if (!ask(fs)) return false;
  const bool memory = IsMemoryFileSystem(fs);
  if (dir.empty()) return memory;
  std::lock_guard<std::mutex> guard(g_memory_fs_mutex);
  std::vector<MemoryFsAnswer>& answers = MemoryFsAnswers();
  for (auto it = answers.begin(); it != answers.end();) {
    it = it->dir == dir || it->until <= now ? answers.erase(it) : it + 1;
  }
  if (answers.size() >= kMemoryFsDirs) answers.erase(answers.begin());
  answers.push_back({std::string(dir), memory, now + kMemoryFsRecheck});
  return memory;
}

}  // namespace

bool UnflushedFile::OnMemoryFileSystem() const {
  if (fd_ < 0) return false;
  const std::string_view dir = std::string_view(path_).substr(0, path_.rfind('/') + 1);
  return CachedOnMemoryFileSystem(dir, [&](struct statfs& fs) { return fstatfs(fd_, &fs) == 0; });
}

void UnflushedFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

namespace {

// Links an unnamed file (O_TMPFILE) at path; never replaces. The first form
// needs no /proc; a kernel that refuses it to an unprivileged caller takes
// the second, and once that served, every later link takes it at once.
int LinkUnnamed(int fd, const std::string& path) {
  static std::atomic<bool> empty_path_refused{false};
  const bool refused = empty_path_refused.load(std::memory_order_relaxed);
  if (!refused) {
    if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EACCES) return -1;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return -1;
  if (!refused) empty_path_refused.store(true, std::memory_order_relaxed);
  return 0;
}

// A failed link of an unnamed file that says the kernel cannot name it here
// (no /proc for the second form, a refusal), not that this file failed.
bool CannotLinkUnnamed(int error) {
  if (error == EPERM || error == EACCES || error == EOPNOTSUPP || error == EXDEV) return true;
  return error == ENOENT && access("/proc/self/fd", F_OK) != 0;
}

// Writes data to an unnamed file of dir and links it at final_path: no
// temporary name, so no rename and no stale temporary after a crash, and the
// inode is made without holding the directory (writers of one queue
// directory then wait less for each other). Ok with the descriptor in *fd;
// an error of the write or the link with errno set; or, where the file
// system or the kernel has no unnamed files, Other with *fd -1 and errno 0,
// and the caller takes the named temporary.
FileError PublishUnnamed(const std::string& dir, const std::string& final_path,
                         std::string_view data, int* fd) {
  static std::atomic<bool> unsupported{false};
  *fd = -1;
  if (unsupported.load(std::memory_order_relaxed)) {
    errno = 0;
    return FileError::Other;
  }
  int file = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (file < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      errno = 0;
      return FileError::Other;
    }
    return ErrorFromErrno(errno);
  }
  if (!WriteFd(file, data.data(), data.size())) {
    const int saved = errno;
    close(file);
    errno = saved;
    return ErrorFromErrno(saved);
  }
  if (LinkUnnamed(file, final_path) != 0) {
    const int saved = errno;
    close(file);
    if (!CannotLinkUnnamed(saved)) {
      errno = saved;  // the name is taken, the disk is full, ...
      return ErrorFromErrno(saved);
    }
    // No way to name it here: remember, and let the named temporary serve
    // from now on.
    unsupported.store(true, std::memory_order_relaxed);
    errno = 0;
    return FileError::Other;
  }
  *fd = file;
  return FileError::Ok;
}

}  // namespace

FileError PublishFileUnflushed(const std::string& dir, const std::string& name,
                               std::string_view data, UnflushedFile& out) {
  out.Discard();
  out.path_.clear();
  if (!IsPlainName(name)) {
    errno = EINVAL;
    return FileError::Other;
  }
  std::string final_path = JoinPath(dir, name);
  int fd = -1;
  const FileError unnamed = PublishUnnamed(dir, final_path, data, &fd);
  if (unnamed == FileError::Ok) {
    out.fd_ = fd;
    out.path_ = final_path;
    return FileError::Ok;
  }
  if (unnamed != FileError::Other || errno != 0) return unnamed;
  std::string temp = WriteTemporary(dir, name, data, false, &fd);
  if (temp.empty()) return ErrorFromErrno(errno);

  FileError result = RenameNoReplace(temp, final_path);
  if (result != FileError::Ok) {
    int saved = errno;
    unlink(temp.c_str());
    close(fd);
    errno = saved;
    return result;
  }
  out.fd_ = fd;
  out.path_ = final_path;
  return FileError::Ok;
}

bool PreallocateFile(const std::string& path, int64_t size, Preallocation how) {
  std::string temp = path + ".tmp-prealloc";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The blocks are reserved first, so a file that does not fit fails at
  // once instead of after filling the disk.
  bool ok = fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0 ||
            (how == Preallocation::ZeroFill && errno == EOPNOTSUPP);
  if (ok && how == Preallocation::ZeroFill) {
    static const char kZeros[1 << 16] = {};
    for (int64_t at = 0; ok && at < size;) {
      size_t chunk = static_cast<size_t>(std::min<int64_t>(sizeof kZeros, size - at));
      ok = WriteFd(fd, kZeros, chunk);
      at += static_cast<int64_t>(chunk);
    }
  }
  ok = ok && fdatasync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = saved;
    return false;
  }
  size_t slash = path.rfind('/');
  SyncDirectory(slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1));
  return true;
}

bool SyncFileData(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = fdatasync(fd) == 0;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

bool OnMemoryFileSystem(const std::string& path) {
  const char* name = path.empty() ? "." : path.c_str();
  return CachedOnMemoryFileSystem(path, [&](struct statfs& fs) { return statfs(name, &fs) == 0; });
}

bool SyncFileSystems(const std::vector<std::string>& dirs) {
  std::vector<dev_t> done;
  bool ok = true;
  int failure = 0;
  for (const std::string& dir : dirs) {
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      failure = errno;
      ok = false;
      if (fd >= 0) close(fd);
      continue;
    }
    bool seen = false;
    for (dev_t d : done) seen = seen || d == st.st_dev;
    if (!seen) {
      // One flush of the file system writes every file and name placed on
      // it so far, with one cache flush of the disk (one journal commit on
      // a journaled file system), however many files they are.
      if (syncfs(fd) != 0) {
        failure = errno;
        ok = false;
      } else {
        done.push_back(st.st_dev);
      }
    }
    close(fd);
  }
  if (!ok) errno = failure;
  return ok;
}

FileError RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return FileError::Ok;
  if (errno != EINVAL && errno != ENOSYS) return ErrorFromErrno(errno);
  // The filesystem cannot rename without replacing: link() never replaces.
  if (link(from.c_str(), to.c_str()) != 0) return ErrorFromErrno(errno);
  if (unlink(from.c_str()) != 0) {
    int saved = errno;
    unlink(to.c_str());
    errno = saved;
    return ErrorFromErrno(saved);
  }
  return FileError::Ok;
}

bool RenameReplace(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

// ---------------------------------------------------------------- queries

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

int64_t FileMTime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

int64_t FileBirthTime(const std::string& path, bool* had_birth_time) {
  if (had_birth_time != nullptr) *had_birth_time = false;
  struct statx stx;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return -1;
  if ((stx.stx_mask & STATX_BTIME) != 0) {
    if (had_birth_time != nullptr) *had_birth_time = true;
    return stx.stx_btime.tv_sec;
  }
  return stx.stx_mtime.tv_sec;
}

bool CreateDirectoryPath(const std::string& path) {
  size_t last = path.rfind('/');
  if (last == std::string::npos || last == 0) return true;
  // Nearly every call finds the whole path made already: one stat instead
  // of a mkdir and a stat for each level.
  if (DirectoryExists(path.substr(0, last))) return true;
  for (size_t pos = path.find('/', 1); pos != std::string::npos && pos <= last;
       pos = path.find('/', pos + 1)) {
    if (path[pos - 1] == '/') continue;  // "a//b"
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0777) != 0) {
      if (errno != EEXIST) return false;
      if (!DirectoryExists(part)) {
        errno = ENOTDIR;
        return false;
      }
    }
  }
  return true;
}

bool RemoveDirectory(const std::string& path) { return rmdir(path.c_str()) == 0; }

FileError CreateNewDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return FileError::Ok;
  return errno == EEXIST ? FileError::Exists : FileError::Other;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool WriteWholeFileAtomic(const std::string& path, std::string_view data) {
  std::string dir = DirectoryOf(path);
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (!IsPlainName(name)) {
    errno = EINVAL;
    return false;
  }
  std::string temp = WriteTemporary(dir, name, data);
  if (temp.empty()) return false;
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return false;
  }
  SyncDirectory(dir);  // best effort: the new contents are already in place
  return true;
}

FileError WritePrivateFileNew(const std::string& path, std::string_view data) {
  std::string dir = DirectoryOf(path);
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (!IsPlainName(name)) return FileError::Other;
  std::string temp = JoinPath(dir, TempNameFor(name));
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return FileError::Other;
  const bool written = WriteFd(fd, data.data(), data.size()) && fsync(fd) == 0;
  close(fd);
  if (!written) {
    unlink(temp.c_str());
    return FileError::Other;
  }
  FileError result = RenameNoReplace(temp, path);
  if (result != FileError::Ok) unlink(temp.c_str());
  else SyncDirectory(dir);
  return result;
}

// ---------------------------------------------------------------- scanning

uint32_t RemoveStaleTemporaries(const std::string& dir, int64_t limit) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return 0;
  int dfd = dirfd(d);
  uint32_t removed = 0;
  while (struct dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name.substr(0, kTempPrefix.size()) != kTempPrefix) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_mtime >= limit) {
      continue;
    }
    if (unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

namespace {

// The walk of ScanDirectory and VisitDirectory: each kept entry with its
// kind, and its stat when with_stat (else st is null).
bool WalkDirectory(const std::string& dir, std::string_view pattern, bool with_stat,
                   const std::function<void(std::string_view, unsigned char,
                                            const struct stat*)>& visit) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  int dfd = dirfd(d);
  bool all = GlobMatchAll(pattern);
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (e == nullptr) break;
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (name.substr(0, kTempPrefix.size()) == kTempPrefix) continue;
    if (!all && !GlobMatchNoCase(pattern, name)) continue;

    unsigned char type = e->d_type;
    struct stat st;
    bool have_stat = false;
    if (type == DT_UNKNOWN || with_stat) {
      if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed while we looked
      } else {
        have_stat = true;
        if (S_ISDIR(st.st_mode)) type = DT_DIR;
        else if (S_ISLNK(st.st_mode)) type = DT_LNK;
        else if (type == DT_UNKNOWN) type = DT_REG;
      }
    }
    visit(name, type, with_stat && have_stat ? &st : nullptr);
  }
  int saved = errno;
  closedir(d);
  errno = saved;
  return saved == 0;
}

}  // namespace

bool ScanDirectory(const std::string& dir, std::string_view pattern,
                   std::vector<DirEntry>& out, ScanDetail detail) {
  out.clear();
  return WalkDirectory(dir, pattern, detail == ScanDetail::WithStat,
                       [&out](std::string_view name, unsigned char type, const struct stat* st) {
                         DirEntry entry;
                         entry.name.assign(name);
                         entry.is_dir = type == DT_DIR;
                         entry.is_symlink = type == DT_LNK;
                         if (st != nullptr) {
                           entry.size = st->st_size;
                           entry.mtime = st->st_mtim.tv_sec;
                         }
                         out.push_back(std::move(entry));
                       });
}

bool VisitDirectory(const std::string& dir, std::string_view pattern,
                    const std::function<void(const DirName&)>& visit) {
  return WalkDirectory(dir, pattern, false,
                       [&visit](std::string_view name, unsigned char type, const struct stat*) {
                         visit(DirName{name, type == DT_DIR, type == DT_LNK});
                       });
}

bool GlobMatchNoCase(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || Lower(pattern[p]) == Lower(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace plat
