// Claiming, rewriting and deleting queue files under their one-writer lock.
#include "common/queue/queue_file_claim.h"

#include <cerrno>
#include <cstring>

#include "common/queue/journal.h"
#include "common/strings/log.h"
#include "platform/file_identity.h"
#include "platform/thread.h"

namespace common {

ClaimResult ClaimQueueFile(const std::string& path, plat::File& out, int64_t max_bytes) {
  out.Close();
  plat::File file;
  switch (plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                         plat::Disposition::OpenExistingNoFollow, file)) {
    case plat::FileError::Ok:
      break;
    case plat::FileError::SharingViolation:
      return ClaimResult::Busy;
    case plat::FileError::NotFound:
      return ClaimResult::Gone;
    default:
      if (errno == ELOOP) {
        MoveQueueFileAside(path, "a symbolic link");
        return ClaimResult::Refused;
      }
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
  if (!held.regular || held.size > max_bytes) {
    MoveQueueFileAside(path, held.regular ? "larger than a message file can be"
                                          : "not a regular file");
    return ClaimResult::Refused;
  }
  if (held.size == 0) {
    int64_t age = plat::NowEpochSeconds() - held.mtime_ns / 1'000'000'000;
    if (age < kYoungEmptyFileSeconds) return ClaimResult::Young;
  }
  out = std::move(file);
  return ClaimResult::Claimed;
}

bool MoveQueueFileAside(const std::string& path, const char* reason) {
  size_t slash = path.find_last_of('/');
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  std::string stem = path.substr(0, dot != std::string::npos && dot >= name_start ? dot : path.size());
  const char* name = path.c_str() + name_start;
  for (int n = 1; n <= 100; ++n) {
    std::string target = n == 1 ? stem + ".ERR" : stem + "-" + std::to_string(n) + ".ERR";
    plat::FileError result = plat::RenameNoReplace(path, target);
    if (result == plat::FileError::Exists) continue;
    if (result != plat::FileError::Ok) break;
    JournalFileMoved(path, target);
    LogF("QueueFile", "%s is %s: moved aside as %s", name, reason,
         target.c_str() + name_start);
    return true;
  }
  LogF("QueueFile", "%s is %s, and could not be moved aside: error %d from rename", name, reason,
       errno);
  return false;
}

bool DeleteClaimedFile(plat::File& file) {
  if (!file.IsOpen()) return false;
  std::string path = file.path();
  bool removed = plat::RemoveFile(path);
  // Nobody can reach the file through its name once it is unlinked (a claim
  // checks the name still leads to the inode it locked), so emptying it
  // first bought nothing. A file that could not be unlinked is emptied: it
  // then loads without a recipient and the next claimer deletes it, instead
  // of sending the message again.
  if (!removed && errno != ENOENT) file.Truncate(0);
  file.Close();
  // Recovery after a power cut must not bring the consumed file back.
  JournalFileLeft(path);
  return removed;
}

bool RemovePublishedFile(const std::string& path) {
  if (!plat::RemoveFile(path)) return false;
  JournalFileLeft(path);
  return true;
}

bool RewriteClaimedFile(plat::File& file, int64_t offset, std::string_view text) {
  if (!file.Seek(offset) || !file.Write(text)) return false;
  if (!file.Truncate(offset + static_cast<int64_t>(text.size()))) return false;
  return file.Sync();
}

}  // namespace common
