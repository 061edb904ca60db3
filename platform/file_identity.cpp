// stat(2)/fstat(2) reduced to what change detection needs.
#include "platform/file_identity.h"

#include <sys/stat.h>

#include "platform/file.h"

namespace plat {
namespace {

// Each field is read from the same stat result, so all of them describe the file at one moment.
void FromStat(const struct stat& st, FileIdentity& out) {
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  out.size = static_cast<int64_t>(st.st_size);
  // Whole seconds times 10^9 plus the nanosecond part: tv_sec 5 and tv_nsec 250 give 5000000250,
  // so two writes within one second still differ.
  out.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  out.regular = S_ISREG(st.st_mode);
}

}  // namespace

bool GetFileIdentity(const std::string& path, FileIdentity& out) {
  // Reset first, so a failed stat leaves the default identity (size -1) and never a half-filled
  // one.
  out = FileIdentity();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  FromStat(st, out);
  return true;
}

bool GetFileIdentity(const File& file, FileIdentity& out) {
  out = FileIdentity();
  struct stat st;
  // A closed File is refused before fstat is reached, and out stays reset.
  if (!file.IsOpen() || fstat(file.fd(), &st) != 0) return false;
  FromStat(st, out);
  return true;
}

}  // namespace plat
