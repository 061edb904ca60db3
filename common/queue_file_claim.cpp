// Claiming, rewriting and deleting queue files under their one-writer lock.
#include "common/queue_file_claim.h"

#include <cerrno>

#include "platform/file_identity.h"
#include "platform/thread.h"

namespace common {

ClaimResult ClaimQueueFile(const std::string& path, plat::File& out) {
  out.Close();
  plat::File file;
  switch (plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                         plat::Disposition::OpenExisting, file)) {
    case plat::FileError::Ok:
      break;
    case plat::FileError::SharingViolation:
      return ClaimResult::Busy;
    case plat::FileError::NotFound:
      return ClaimResult::Gone;
    default:
      return ClaimResult::Failed;
  }
  // The holder before us may have deleted the file after our open and before
  // our lock; we would then hold a lock on a nameless inode, or the name may
  // even be a new file by now.
  plat::FileIdentity held;
  plat::FileIdentity named;
  if (!plat::GetFileIdentity(file, held)) return ClaimResult::Failed;
  if (!plat::GetFileIdentity(path, named) || named.device != held.device ||
      named.inode != held.inode) {
    return ClaimResult::Gone;
  }
  if (held.size == 0) {
    int64_t age = plat::NowEpochSeconds() - held.mtime_ns / 1'000'000'000;
    if (age < kYoungEmptyFileSeconds) return ClaimResult::Young;
  }
  out = std::move(file);
  return ClaimResult::Claimed;
}

bool DeleteClaimedFile(plat::File& file) {
  if (!file.IsOpen()) return false;
  std::string path = file.path();
  file.Truncate(0);
  bool removed = plat::RemoveFile(path);
  file.Close();
  return removed;
}

bool RewriteClaimedFile(plat::File& file, int64_t offset, std::string_view text) {
  if (!file.Seek(offset) || !file.Write(text)) return false;
  if (!file.Truncate(offset + static_cast<int64_t>(text.size()))) return false;
  return file.Sync();
}

}  // namespace common
