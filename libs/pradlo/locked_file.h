// How pradlo's files (INI files, USERS.DAT) are shared between threads and
// between the two programs, all of which must use this one scheme:
//
// - A writer holds the exclusive lock of the sidecar lock file "<file>.lock"
//   beside the file for its whole read-change-write, and replaces the file
//   atomically (temporary file, flush, rename). The sidecar, not the file,
//   carries the lock because the rename gives the file a new inode, and a lock
//   on the old inode would let the next writer in on stale contents. The
//   writer deletes the sidecar while still holding it (a waiter that locks the
//   deleted one notices and takes a new one), so sidecars do not pile up
//   beside files that come and go; one left by a crash is simply taken over.
// - A reader opens the file itself for reading with read sharing (a shared
//   lock) and reads it whole, if it is a regular file within its bound. Thanks to the rename it sees either the old or
//   the new contents, never a mix; the shared lock keeps it out of the way of
//   anyone who rewrites the file in place under an exclusive lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/file_identity.h"
#include "platform/lock_file.h"
#include "platform/regular_file.h"

namespace pradlo {

// The writer lock of one file: the process-local mutex for its path (so the
// threads of one program queue instead of polling) and the sidecar lock.
class WriterLock {
 public:
  WriterLock() = default;
  ~WriterLock();
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Waits while another thread or process writes the file, up to about 30 s.
  // False (logged under tag) when the lock cannot be had.
  bool Acquire(const std::string& path, const char* tag);

 private:
  std::unique_lock<std::mutex> local_;
  plat::LockFile sidecar_;
};

// True when a file of this identity changed too shortly before now for its
// identity to be trusted: a write in place within the tick of file times
// (1 to 10 ms) could leave it as it was. A cache of what was read keeps such
// contents but reads the file again at the next use.
bool ChangedTooRecentlyToTrust(const plat::FileIdentity& identity);

enum class ReadOutcome { Ok, Missing, Failed };

// The most a record store (USERS.DAT, the MMS user, alias and provider
// files) may hold: 131,072 records of 512 bytes. Generous for a store read
// whole at each change, and a bound on what a reader takes into memory; a
// change that would pass it is refused.
inline constexpr uint64_t kMaxRecordFileBytes = 64ull << 20;
// The most an INI file may hold.
inline constexpr uint64_t kMaxIniFileBytes = 16ull << 20;

// Reads the whole of path under a shared lock, waiting a few seconds while
// someone holds it exclusively. Only a regular file of at most max_bytes is
// read; a symbolic link is followed only with plat::Links::Follow (and must
// name a regular file). identity is that of the inode read. Failed (the
// file is not a regular file, is too large, cannot be read or stays held)
// is logged under tag.
ReadOutcome ReadShared(const std::string& path, uint64_t max_bytes, plat::Links links,
                       std::string& out, plat::FileIdentity& identity, const char* tag);

}  // namespace pradlo
