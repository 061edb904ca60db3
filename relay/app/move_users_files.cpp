// The merge of quota files takes the larger of each of the 366 day counters.
// A file shorter than 1,464 bytes counts as zero-filled past its end. The
// target is written and flushed while this thread holds it exclusively, and
// only then is the source deleted, so a crash never loses the counts.
#include "relay/app/move_users_files.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "common/files/file_routines.h"
#include "common/runtime/process_state.h"
#include "platform/file.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/thread_frame.h"

namespace relay {
namespace {

// Used both as the debug log tag and as the thread frame's name.
constexpr const char* kTag = "MoveQuibUsersFiles";
// 366 four-byte slots make a full quota file of 1464 bytes.
constexpr size_t kDays = 366;
constexpr uint32_t kOpenLimitMs = 30000;

using Counters = std::array<uint32_t, kDays>;

// Stops on either the in-process stop request or the shared-memory stop byte.
bool Stopping() { return common::StopRequested() || common::SharedByte(common::kShMemStopRequest) != 0; }

// Reads from offset 0, looping on short reads until 1464 bytes or end/error; bytes not read stay
// zero. Each slot is little-endian: 05 01 00 00 is 261.
Counters ReadCounters(plat::File& file) {
  Counters counters{};
  uint8_t bytes[kDays * 4] = {};
  size_t have = 0;
  file.Seek(0);
  while (have < sizeof bytes) {
    long n = file.Read(bytes + have, sizeof bytes - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  for (size_t i = 0; i < kDays; ++i) {
    counters[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 |
                  uint32_t{bytes[4 * i + 2]} << 16 | uint32_t{bytes[4 * i + 3]} << 24;
  }
  return counters;
}

// Writes all 1464 bytes from offset 0, so a shorter target grows to full size; Sync makes the
// counts durable before the caller deletes the source.
bool WriteCounters(plat::File& file, const Counters& counters) {
  uint8_t bytes[kDays * 4];
  for (size_t i = 0; i < kDays; ++i) {
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(counters[i] >> (8 * b));
  }
  return file.Seek(0) && file.Write(bytes, sizeof bytes) && file.Sync();
}

// Both files are opened exclusively with up to 30 s of retries; if either fails, nothing changes
// and the source stays for the next start.
void MergeQuota(const std::string& source, const std::string& target) {
  plat::File to, from;
  if (common::OpenFileWithRetry(target, plat::Access::ReadWrite, plat::Share::ShareNone,
                                plat::Disposition::OpenExisting, to, kOpenLimitMs) !=
          plat::FileError::Ok ||
      common::OpenFileWithRetry(source, plat::Access::Read, plat::Share::ShareNone,
                                plat::Disposition::OpenExisting, from, kOpenLimitMs) !=
          plat::FileError::Ok) {
    DebugLogF(kTag, "Cannot open %s or %s, left for a later start", source.c_str(),
              target.c_str());
    return;
  }
  Counters merged = ReadCounters(to);
  Counters other = ReadCounters(from);
  // The larger count wins rather than the sum: target 3 and source 7 give 7.
  for (size_t i = 0; i < kDays; ++i) merged[i] = std::max(merged[i], other[i]);
  if (!WriteCounters(to, merged)) {
    DebugLogF(kTag, "Error writing %s", target.c_str());
    // On a failed write the source is kept, so its counts are not lost.
    return;
  }
  // Both handles are closed before the source is removed.
  to.Close();
  from.Close();
  plat::RemoveFile(source);
}

// Moves the file; merge_quota: merge into an existing target, else an
// existing target wins and the source is dropped.
void MoveOne(const std::string& users_dir, const std::string& name, bool merge_quota) {
  // The number is the name up to its first dash, as in <number>-<year>.QTA; a name without a dash
  // is left alone.
  size_t dash = name.find('-');
  if (dash == std::string::npos) return;
  std::string dir = QuibUserDirectory(users_dir, name.substr(0, dash));
  if (dir.empty()) return;
  std::string source = users_dir + name;
  std::string target = dir + name;
  if (!plat::FileExists(target)) {
    // The rename does not replace, so a target created meanwhile is not overwritten; that case
    // falls through to the merge or drop below.
    if (plat::RenameNoReplace(source, target) == plat::FileError::Ok) return;
    if (!plat::FileExists(target)) {
      DebugLogF(kTag, "Error moving %s", source.c_str());
      return;
    }
  }
  // Quota files are merged; .ERR markers are dropped when the target already has one.
  if (merge_quota) {
    MergeQuota(source, target);
  } else {
    plat::RemoveFile(source);
  }
}

}  // namespace

std::string QuibUserDirectory(const std::string& users_dir, const std::string& number) {
  std::string path = users_dir + quibdll::QuibUserDirectoryLevels(number);
  // An empty result tells MoveOne to leave the file where it is.
  if (!plat::DirectoryExists(path) && !plat::CreateDirectoryPath(path)) return {};
  return path;
}

void MoveQuibUsersFilesIn(const std::string& users_dir) {
  // Quota files are handled first, then the .ERR markers; the stop check comes before each file,
  // and directories are skipped.
  for (bool quota : {true, false}) {
    std::vector<plat::DirEntry> entries;
    plat::ScanDirectory(users_dir, quota ? "*.QTA" : "*.ERR", entries);
    for (const plat::DirEntry& entry : entries) {
      if (Stopping()) return;
      if (!entry.is_dir) MoveOne(users_dir, entry.name, quota);
    }
  }
}

void MoveQuibUsersFiles() {
  ThreadFrame frame(kTag);
  MoveQuibUsersFilesIn(QuibUsersDirectory());
}

}  // namespace relay
