// The monthly index of peers' message ids; see mm7_id_index.h.
#include "relay/store/mm7_id_index.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "common/runtime/library_binding.h"
#include "libs/quibdll/index_file.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/getters.h"

namespace relay {
namespace {

// Fixed record layout: the peer id is the key from offset 0 (at most 255 bytes), the relay's own
// id starts at offset 256, and the rest is NUL padding.
constexpr uint32_t kRecordSize = 512;
constexpr uint32_t kKeyLength = 255;
constexpr size_t kRelayIdAt = 256;

// The year * 12 + month of the last insert, so old months are cleared once
// per month and process.
std::atomic<int> g_last_insert_month{-1};

// Called on every add and find, so the directory exists before any index is opened or created.
std::string IndexDirectory() {
  const std::string dir = GetVaspConfigDir() + "VASPOUT/";
  plat::CreateDirectoryPath(dir);
  return dir;
}

struct YearMonth {
  int year, month;
};

YearMonth MonthOf(int64_t now) {
  const plat::LocalTime t = plat::ToLocalTime(now);
  return {t.year, t.month};
}

// January steps back to December of the previous year.
YearMonth MonthBefore(YearMonth m) { return m.month == 1 ? YearMonth{m.year - 1, 12} : YearMonth{m.year, m.month - 1}; }

bool IsDigits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// Removes the index files of months before last: "ID" and six digits, with
// the extension .D2A or .D2I, other than this month's and last month's.
void RemoveOldMonths(const std::string& dir, YearMonth now) {
  const std::string keep1 = MM7IdIndexBaseName(now.year, now.month);
  const YearMonth before = MonthBefore(now);
  const std::string keep2 = MM7IdIndexBaseName(before.year, before.month);
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "ID*.D2?", entries);
  for (const plat::DirEntry& e : entries) {
    // Only names of exactly 12 characters ("ID", six digits, then .D2A or .D2I) qualify, so other
    // files matching the pattern stay. Any month other than the two kept ones is removed, later
    // months included.
    if (e.is_dir || e.name.size() != 12) continue;
    const std::string base = e.name.substr(0, 8);
    const std::string ext = e.name.substr(8);
    if (!IsDigits(base.substr(2)) || (ext != ".D2A" && ext != ".D2I")) continue;
    if (base == keep1 || base == keep2) continue;
    // Only a successful removal is logged. A file that could not be removed is tried again only at
    // the next month change in this process.
    if (plat::RemoveFile(dir + e.name)) DebugLogF("AddMM7MessageIDTracking", "Removed old index file %s", e.name.c_str());
  }
}

// Looks in one month's index only; a missing index or key gives false. The relay id is the
// record's bytes from offset 256 up to the first NUL, or to the record's end.
bool FindIn(const std::string& base, std::string_view peer_id, std::string& out) {
  quibdll::IndexHandle index = quibdll::IndexFileOpen(base, quibdll::IndexAccess::Read);
  if (index == nullptr) return false;
  std::string record;
  if (!quibdll::IndexFileFindRecord(*index, peer_id, record)) return false;
  const size_t end = record.find('\0', kRelayIdAt);
  out = record.substr(kRelayIdAt, (end == std::string::npos ? record.size() : end) - kRelayIdAt);
  return true;
}

}  // namespace

// "ID" plus a four-digit year and a two-digit month makes the 8-character base that
// RemoveOldMonths checks before the extension.
std::string MM7IdIndexBaseName(int year, int month) {
  char name[32];
  std::snprintf(name, sizeof name, "ID%04d%02d", year, month);
  return name;
}

bool AddMM7MessageIDTrackingAt(std::string_view peer_id, std::string_view relay_id, int64_t now) {
  // A NUL inside relay_id is not refused, but lookups read the id back only up to that NUL.
  if (peer_id.empty() || peer_id.size() > kMaxTrackedIdLength || relay_id.size() > kMaxTrackedIdLength ||
      peer_id.find('\0') != std::string_view::npos) {
    DebugLogF("AddMM7MessageIDTracking", "Peer id of %zu bytes not recorded", peer_id.size());
    return false;
  }
  const YearMonth month = MonthOf(now);
  const std::string dir = IndexDirectory();
  // year * 12 + month gives consecutive values across a year's end (December, then January), so
  // each month has its own stamp.
  const int stamp = month.year * 12 + month.month;
  // exchange lets only the thread that first stores a new stamp clean up, once per month and
  // process; the first insert after start always does.
  if (g_last_insert_month.exchange(stamp) != stamp) RemoveOldMonths(dir, month);

  const std::string base = dir + MM7IdIndexBaseName(month.year, month.month);
  quibdll::IndexHandle index = quibdll::IndexFileOpen(base, quibdll::IndexAccess::ReadWrite);
  if (index == nullptr) {
    // An existing index that cannot be opened is never replaced.
    if (plat::FileExists(base + ".D2A")) {
      DebugLogF("AddMM7MessageIDTracking", "Cannot open index %s", base.c_str());
      return false;
    }
    // Exists is accepted because another writer may have made the index after the open failed; the
    // reopen then uses that index.
    const plat::FileError created = quibdll::IndexFileCreate(base, kRecordSize, kKeyLength);
    if (created != plat::FileError::Ok && created != plat::FileError::Exists) {
      DebugLogF("AddMM7MessageIDTracking", "Cannot create index %s", base.c_str());
      return false;
    }
    index = quibdll::IndexFileOpen(base, quibdll::IndexAccess::ReadWrite);
    if (index == nullptr) return false;
  }
  // The key and the id are written into a NUL-filled record of fixed size, and FindIn relies on
  // that padding to find where the relay id ends.
  std::string record(kRecordSize, '\0');
  record.replace(0, peer_id.size(), peer_id);
  record.replace(kRelayIdAt, relay_id.size(), relay_id);
  return quibdll::IndexFileInsertRecord(*index, record);
}

bool FindMM7MessageIDTrackingAt(std::string_view peer_id, std::string& out, int64_t now) {
  // At most 300 bytes of the id are logged, before any check.
  DebugLogF("FindMM7MessageIDTracking", "Looking up %.*s", static_cast<int>(std::min<size_t>(peer_id.size(), 300)),
            peer_id.data());
  if (peer_id.empty() || peer_id.size() > kMaxTrackedIdLength) return false;
  const std::string dir = IndexDirectory();
  const YearMonth month = MonthOf(now);
  const YearMonth before = MonthBefore(month);
  std::string found;
  // Only this month and last month are searched, in that order, so an id recorded two months back
  // is not found.
  if (!FindIn(dir + MM7IdIndexBaseName(month.year, month.month), peer_id, found) &&
      !FindIn(dir + MM7IdIndexBaseName(before.year, before.month), peer_id, found)) {
    return false;
  }
  DebugLogF("FindMM7MessageIDTracking", "Found %s", found.c_str());
  out = std::move(found);
  return true;
}

bool AddMM7MessageIDTracking(std::string_view peer_id, std::string_view relay_id) {
  return AddMM7MessageIDTrackingAt(peer_id, relay_id, plat::NowEpochSeconds());
}

bool FindMM7MessageIDTracking(std::string_view peer_id, std::string& out) {
  return FindMM7MessageIDTrackingAt(peer_id, out, plat::NowEpochSeconds());
}

// The SQL store's look-up comes first, and only a result of 1 with a non-empty id counts. Any
// other outcome (no store, no look-up, not found, failed, empty) falls through to the monthly file
// index.
bool MapPeerMessageId(std::string_view peer_id, std::string& out) {
  if (peer_id.empty() || peer_id.size() > kMaxTrackedIdLength) return false;
  const common::SqlApi* sql = common::Sql();
  if (sql != nullptr && sql->sqlMMSRemoteIDGet != nullptr) {
    const std::string key(peer_id);
    char own[1024] = {};
    if (sql->sqlMMSRemoteIDGet(key.c_str(), own, sizeof own) == 1 && own[0] != '\0') {
      DebugLogF("FindMM7MessageIDTracking", "Found %s in the SQL store", own);
      out = own;
      return true;
    }
  }
  return FindMM7MessageIDTracking(peer_id, out);
}

}  // namespace relay
