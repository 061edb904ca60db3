// The sidecar writer lock and shared-lock reads of pradlo's files; the scheme
// is described in locked_file.h. Creates "<file>.lock" beside a file for the
// time of each write.
#include "libs/pradlo/locked_file.h"

#include <cerrno>
#include <chrono>
#include <functional>

#include "common/strings/log.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace pradlo {
namespace {

constexpr uint32_t kWriterWaitMs = 30000;
constexpr uint32_t kReaderWaitMs = 5000;
constexpr size_t kLocalStripes = 64;

// Threads of this process writing the same path wait on one of these.
std::mutex& LocalMutexFor(const std::string& path) {
  static std::mutex stripes[kLocalStripes];
  return stripes[std::hash<std::string>{}(path) % kLocalStripes];
}

// Sleep for the n-th wait: short at first, then up to 20 ms.
uint32_t BackoffMs(unsigned attempt) { return attempt < 5 ? 1 : (attempt < 20 ? 5 : 20); }

}  // namespace

WriterLock::~WriterLock() {
  if (sidecar_.Held()) sidecar_.Remove();
}

bool WriterLock::Acquire(const std::string& path, const char* tag) {
  local_ = std::unique_lock<std::mutex>(LocalMutexFor(path));
  const std::string lock_path = path + ".lock";
  uint32_t waited = 0;
  unsigned unheld_failures = 0;
  for (unsigned attempt = 0;; ++attempt) {
    if (sidecar_.Acquire(lock_path)) return true;
    int error = errno;
    // EAGAIN is contention. Anything else while nobody holds the lock is a
    // real failure (no directory, no permission); a few in a row end the wait.
    if (error != EAGAIN && error != EWOULDBLOCK && !plat::IsLockHeld(lock_path)) {
      if (++unheld_failures >= 3) {
        common::LogF(tag, "Error %d from lock %s", error, lock_path.c_str());
        local_.unlock();
        return false;
      }
    } else {
      unheld_failures = 0;
    }
    if (waited >= kWriterWaitMs) {
      common::LogF(tag, "Timed out waiting for lock %s", lock_path.c_str());
      local_.unlock();
      return false;
    }
    uint32_t ms = BackoffMs(attempt);
    plat::SleepMs(ms);
    waited += ms;
  }
}

bool ChangedTooRecentlyToTrust(const plat::FileIdentity& identity) {
  // Far above the tick of file times.
  constexpr int64_t kRacyWindowNs = 100'000'000;
  const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  return now_ns - identity.mtime_ns < kRacyWindowNs;
}

ReadOutcome ReadShared(const std::string& path, uint64_t max_bytes, plat::Links links,
                       std::string& out, plat::FileIdentity& identity, const char* tag) {
  uint32_t waited = 0;
  for (unsigned attempt = 0;; ++attempt) {
    // Identity with the contents: a change made while we read then shows
    // as a change.
    const plat::ReadFileStatus status =
        plat::ReadRegularFile(path, max_bytes, out, links, plat::Share::ShareRead, &identity);
    switch (status) {
      case plat::ReadFileStatus::Ok:
        return ReadOutcome::Ok;
      case plat::ReadFileStatus::NotFound:
        return ReadOutcome::Missing;
      case plat::ReadFileStatus::NotRegular:
        common::LogF(tag, "%s is not a regular file: not read", path.c_str());
        return ReadOutcome::Failed;
      case plat::ReadFileStatus::TooLarge:
        common::LogF(tag, "%s holds more than %llu bytes: not read", path.c_str(),
                     static_cast<unsigned long long>(max_bytes));
        return ReadOutcome::Failed;
      case plat::ReadFileStatus::IoError:
        common::LogF(tag, "Error %d from read %s", errno, path.c_str());
        return ReadOutcome::Failed;
      case plat::ReadFileStatus::SharingViolation:
        break;
    }
    if (waited >= kReaderWaitMs) {
      common::LogF(tag, "Error %d from open %s", errno, path.c_str());
      return ReadOutcome::Failed;
    }
    uint32_t ms = BackoffMs(attempt);
    plat::SleepMs(ms);
    waited += ms;
  }
}

}  // namespace pradlo
