// Long-message locks and their deferred deletion.
//
// A lock file's read-check-write must be serialised: while one thread sends a
// segment (holding the lock file open for writing), no other may take the
// claim over. File locks on Linux do not see such
// shared opens, so the process keeps the count of threads sending under each
// lock and all lock work runs under one mutex; only the gateway's threads
// take these locks.
#include "gateway/message/long_message_locks.h"

#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/lock_file.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr std::string_view kPending = "Pending:";
constexpr uint32_t kDeferredDeleteMs = 120001;
constexpr size_t kMaxLockRead = 499;

struct Deferred {
  std::string lock_path;
  std::string dir;
  std::string key;
  uint32_t tick = 0;
  uint64_t generation = 0;
};

std::mutex g_mutex;  // guards everything below and all lock file content
std::list<Deferred> g_deferred;
std::unordered_map<std::string, std::list<Deferred>::iterator> g_deferred_index;
std::unordered_map<std::string, int> g_senders;  // lock path -> threads sending under it
uint64_t g_generation = 0;

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = common::ToUpperChar(c);
  return out;
}

std::string ReadContent(plat::File& file) {
  char buffer[kMaxLockRead];
  if (!file.Seek(0)) return {};
  long n = file.Read(buffer, sizeof buffer);
  if (n <= 0) return {};
  std::string content(buffer, static_cast<size_t>(n));
  size_t nul = content.find('\0');
  if (nul != std::string::npos) content.resize(nul);
  return content;
}

void WriteContent(plat::File& file, std::string_view text) {
  std::string data(text);
  data += '\0';
  if (file.Seek(0) && file.Write(data)) file.Truncate(static_cast<int64_t>(data.size()));
}

bool IsOwnName(std::string_view content, std::string_view connection) {
  return common::EqualsNoCase(content, connection);
}

bool IsOwnPending(std::string_view content, std::string_view connection) {
  return content.starts_with(kPending) && IsOwnName(content.substr(kPending.size()), connection);
}

// Caller holds g_mutex. Lists or renews an entry at the tail.
void ListLocked(const std::string& lock_path, uint32_t tick) {
  auto found = g_deferred_index.find(lock_path);
  if (found != g_deferred_index.end()) {
    g_deferred.splice(g_deferred.end(), g_deferred, found->second);
    found->second->tick = tick;
    found->second->generation = ++g_generation;
    return;
  }
  size_t slash = lock_path.find_last_of('/');
  std::string dir = lock_path.substr(0, slash + 1);
  std::string name = lock_path.substr(slash + 1);
  std::string key = name.substr(0, name.size() >= 4 ? name.size() - 4 : 0);  // without ".LCK"
  g_deferred.push_back({lock_path, dir, Upper(key), tick, ++g_generation});
  g_deferred_index[lock_path] = std::prev(g_deferred.end());
}

// The group keys (upper case) of the segment files in dir.
std::unordered_set<std::string> SegmentGroups(const std::string& dir) {
  std::unordered_set<std::string> groups;
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "SAR-*.REQ", entries);
  for (const plat::DirEntry& entry : entries) {
    if (!entry.is_dir) groups.insert(Upper(SarGroupKey(entry.name)));
  }
  return groups;
}

}  // namespace

std::string SarGroupKey(std::string_view file_name) {
  if (!common::StartsWithNoCase(file_name, "SAR-")) return {};
  size_t dashes = 0;
  for (char c : file_name.substr(4)) dashes += c == '-';
  if (dashes < 2) return {};
  return std::string(file_name.substr(0, file_name.find_last_of('-')));
}

bool LockSARSegments(std::string_view file_name, const std::string& queue_dir,
                     std::string_view connection, SarLock& lock) {
  lock.path.clear();
  std::string key = SarGroupKey(file_name);
  if (key.empty()) return true;
  if (common::IsTrueValue(pradlo::SMSIniGetProfileString("ORVIK", "DisableLongMessageSMSCCheck"))) {
    return true;
  }
  std::string path = queue_dir + key + ".LCK";

  std::lock_guard<std::mutex> guard(g_mutex);
  // Take the claim over unless another thread is sending under it right now.
  if (g_senders[path] == 0) {
    plat::File file;
    if (plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                       plat::Disposition::OpenAlways, file) == plat::FileError::Ok) {
      std::string content = ReadContent(file);
      bool own = IsOwnName(content, connection) || IsOwnPending(content, connection);
      if (!own) {
        if (!content.empty() && !content.starts_with(kPending)) {
          if (g_senders[path] == 0) g_senders.erase(path);
          return false;  // a segment already went out through that connection
        }
        WriteContent(file, std::string(kPending) + std::string(connection));
      }
    }
  }
  plat::File file;
  bool allowed = false;
  if (plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareAll,
                     plat::Disposition::OpenAlways, file) == plat::FileError::Ok) {
    std::string content = ReadContent(file);
    allowed = content.empty() || IsOwnName(content, connection) || IsOwnPending(content, connection);
  }
  if (!allowed) {
    if (g_senders[path] == 0) g_senders.erase(path);
    return false;
  }
  ++g_senders[path];
  lock.path = std::move(path);
  return true;
}

void ReleaseSARLock(std::string_view connection, bool still_pending, SarLock& lock) {
  if (!lock.held()) return;
  std::lock_guard<std::mutex> guard(g_mutex);
  if (!still_pending) {
    plat::File file;
    if (plat::OpenFile(lock.path, plat::Access::ReadWrite, plat::Share::ShareAll,
                       plat::Disposition::OpenExisting, file) == plat::FileError::Ok) {
      std::string content = ReadContent(file);
      if (content.empty() || content.starts_with(kPending)) WriteContent(file, connection);
    }
  }
  auto senders = g_senders.find(lock.path);
  if (senders != g_senders.end() && --senders->second <= 0) g_senders.erase(senders);
  // Listed at every release, so the deletion waits for the last segment.
  ListLocked(lock.path, plat::TickCount());
  lock.path.clear();
}

void AddDeferredDelete(const std::string& lock_path) {
  std::lock_guard<std::mutex> guard(g_mutex);
  ListLocked(lock_path, plat::TickCount());
}

void ProcessDeferredDeletes(bool all, uint32_t now_tick) {
  if (now_tick == 0) now_tick = plat::TickCount();
  std::vector<Deferred> due;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    for (const Deferred& entry : g_deferred) {
      if (!all && now_tick - entry.tick < kDeferredDeleteMs) break;
      due.push_back(entry);
    }
  }
  if (due.empty()) return;

  // One scan per directory, outside the lock: sending threads go on.
  std::unordered_map<std::string, std::unordered_set<std::string>> groups;
  for (const Deferred& entry : due) {
    if (groups.find(entry.dir) == groups.end()) groups[entry.dir] = SegmentGroups(entry.dir);
  }

  std::lock_guard<std::mutex> guard(g_mutex);
  for (const Deferred& entry : due) {
    auto found = g_deferred_index.find(entry.lock_path);
    if (found == g_deferred_index.end() || found->second->generation != entry.generation) {
      continue;  // renewed meanwhile
    }
    bool in_use = g_senders.count(entry.lock_path) != 0 || groups[entry.dir].count(entry.key) != 0;
    if (in_use || !plat::RemoveIfUnheld(entry.lock_path)) {
      ListLocked(entry.lock_path, now_tick);
      continue;
    }
    g_deferred.erase(found->second);
    g_deferred_index.erase(found);
  }
}

size_t DeferredDeleteCount() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_deferred.size();
}

}  // namespace gw
