// The bounded read of a regular file; see regular_file.h. The open goes
// through OpenFile, so its share-mode lock is the one every other open of
// the file meets.
#include "platform/regular_file.h"

#include <cerrno>

namespace plat {

ReadFileStatus ReadRegularFile(const std::string& path, uint64_t max_bytes, std::string& out,
                               Links links, Share share, FileIdentity* identity) {
  out.clear();
  if (identity != nullptr) *identity = FileIdentity();
  File file;
  const Disposition disposition =
      links == Links::Refuse ? Disposition::OpenExistingNoFollow : Disposition::OpenExistingNoBlock;
  switch (OpenFile(path, Access::Read, share, disposition, file)) {
    case FileError::Ok:
      break;
    case FileError::NotFound:
      return ReadFileStatus::NotFound;
    case FileError::SharingViolation:
      return ReadFileStatus::SharingViolation;
    default:
      return errno == ELOOP ? ReadFileStatus::NotRegular : ReadFileStatus::IoError;
  }
  FileIdentity opened;
  if (!GetFileIdentity(file, opened)) return ReadFileStatus::IoError;
  if (!opened.regular) return ReadFileStatus::NotRegular;
  if (opened.size < 0 || static_cast<uint64_t>(opened.size) > max_bytes) {
    return ReadFileStatus::TooLarge;
  }
  // The size is a hint only: a file may grow while it is read, and some
  // regular files (those of /proc) report none and still have contents.
  out.reserve(static_cast<size_t>(opened.size));
  char buffer[65536];
  for (;;) {
    // One byte past the bound is enough to know it was passed.
    const uint64_t left = max_bytes - out.size();
    const size_t want = left >= sizeof buffer ? sizeof buffer : static_cast<size_t>(left) + 1;
    const long n = file.Read(buffer, want);
    if (n < 0) {
      const int saved = errno;
      out.clear();
      errno = saved;
      return ReadFileStatus::IoError;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    if (out.size() > max_bytes) {
      out.clear();
      out.shrink_to_fit();
      return ReadFileStatus::TooLarge;
    }
  }
  if (identity != nullptr) *identity = opened;
  return ReadFileStatus::Ok;
}

const char* ReadFileStatusText(ReadFileStatus status) {
  switch (status) {
    case ReadFileStatus::Ok: return "read";
    case ReadFileStatus::NotFound: return "not found";
    case ReadFileStatus::NotRegular: return "not a regular file";
    case ReadFileStatus::TooLarge: return "too large";
    case ReadFileStatus::SharingViolation: return "held by another";
    case ReadFileStatus::IoError: return "unreadable";
  }
  return "unreadable";
}

}  // namespace plat
