// The SMSC message-id store and the store of MMS notifications already seen.
//
// Files: MSGID/<yyyymmdd>.DB under the data root (with SQLite's -wal and -shm
// companions), one database per local day. Adds go to today's database;
// look-ups search today's and then the seven days before, newest first, so a
// later add of the same key wins. Day files older than that are deleted by
// the first add of a new day. Both programs may use the store at once:
// SQLite locks the files between processes, and one mutex serialises the
// threads of a process.
//
// Every add is its own transaction in WAL mode with synchronous=NORMAL: once
// it returns the record is in the write-ahead log, so it survives a crash of
// the process; only a power loss can take the last adds that the kernel had
// not yet written out. An add costs no fsync, which keeps the store at the
// rate of submissions. A batch of adds (SMSCMessageIdAddMany) shares one
// transaction, which is most of the cost of an add; it is as durable as the
// same adds made one by one once it returns.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "common/strings/log.h"
#include "libs/pradlo/ini_text.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace pradlo {
namespace {

// Today and the seven days before are searched: an entry lives at least a week.
constexpr int kSearchDays = 8;
constexpr int kBusyTimeoutMs = 10000;
constexpr int kSetupRetryMs = 5;

constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    // Up to eight days are open at once; the default 2 MB page cache each
    // made the program's size grow with the traffic of the day. Pages that
    // fall out are read back from the system's file cache.
    "PRAGMA cache_size=-256;"
    "CREATE TABLE IF NOT EXISTS MessageIds(conn BLOB NOT NULL, key BLOB NOT NULL,"
    " text1 BLOB, text2 BLOB, text3 BLOB, text4 BLOB, added INTEGER NOT NULL,"
    " PRIMARY KEY(conn, key)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS MmsNotifications(conn BLOB NOT NULL, location BLOB NOT NULL,"
    " added INTEGER NOT NULL, PRIMARY KEY(conn, location)) WITHOUT ROWID;";

enum Statement {
  kAddId,
  kGetId,
  kAddNotification,
  kGetNotification,
  kBegin,
  kCommit,
  kRollback,
  kStatementCount
};

constexpr const char* kStatementText[kStatementCount] = {
    "INSERT OR REPLACE INTO MessageIds(conn, key, text1, text2, text3, text4, added)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "SELECT text1, text2, text3, text4, added FROM MessageIds WHERE conn = ?1 AND key = ?2",
    "INSERT OR REPLACE INTO MmsNotifications(conn, location, added) VALUES(?1, ?2, ?3)",
    "SELECT 1 FROM MmsNotifications WHERE conn = ?1 AND location = ?2",
    // Takes the write lock at once (waiting up to the busy timeout), so the
    // inserts of a batch never meet a lock half-way.
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

struct DayDatabase {
  sqlite3* db = nullptr;
  sqlite3_stmt* statements[kStatementCount] = {};
};

std::mutex g_mutex;
std::string g_directory;                 // MSGID/ of the data root in use
std::map<int, DayDatabase> g_databases;  // open databases by day (yyyymmdd)
int g_retention_day = 0;                 // the day the last retention pass ran for

int Today() {
  plat::LocalTime t = plat::GetLocalTime();
  return t.year * 10000 + t.month * 100 + t.day;
}

int DaysBefore(int day, int count) {
  using namespace std::chrono;
  year_month_day date{year(day / 10000), month(static_cast<unsigned>(day / 100 % 100)),
                      std::chrono::day(static_cast<unsigned>(day % 100))};
  year_month_day earlier{sys_days(date) - days(count)};
  return static_cast<int>(earlier.year()) * 10000 + static_cast<int>(unsigned(earlier.month())) * 100 +
         static_cast<int>(unsigned(earlier.day()));
}

std::string DayFileName(int day) {
  char name[16];
  std::snprintf(name, sizeof name, "%08d.DB", day);
  return name;
}

void CloseDatabase(DayDatabase& d) {
  for (sqlite3_stmt*& s : d.statements) {
    sqlite3_finalize(s);
    s = nullptr;
  }
  sqlite3_close(d.db);
  d.db = nullptr;
}

// Follows the data root; a new root (tests) closes what was open.
void UseDataRoot() {
  std::string directory = plat::DataRoot() + "MSGID/";
  if (directory == g_directory) return;
  for (auto& [day, d] : g_databases) CloseDatabase(d);
  g_databases.clear();
  g_directory = directory;
  g_retention_day = 0;
}

// The database of day, opened on first use; created only when create is set.
// Null when it is missing or unusable (logged).
DayDatabase* OpenDay(int day, bool create, const char* tag) {
  auto it = g_databases.find(day);
  if (it != g_databases.end()) return &it->second;
  std::string path = g_directory + DayFileName(day);
  if (!create && !plat::FileExists(path)) return nullptr;
  if (create && !plat::CreateDirectoryPath(g_directory)) {
    common::LogF(tag, "Error creating directory %s", g_directory.c_str());
    return nullptr;
  }
  DayDatabase d;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &d.db, flags, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(d.db, kBusyTimeoutMs);
  // Switching a new file to WAL reports "locked" at once, without the busy
  // timeout, while another process sets up the same file: wait here instead.
  // Every statement of the schema may be run again.
  for (int waited = 0; rc == SQLITE_OK; waited += kSetupRetryMs) {
    rc = sqlite3_exec(d.db, kSchema, nullptr, nullptr, nullptr);
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || waited >= kBusyTimeoutMs) break;
    plat::SleepMs(kSetupRetryMs);
    rc = SQLITE_OK;
  }
  for (int i = 0; rc == SQLITE_OK && i < kStatementCount; ++i) {
    rc = sqlite3_prepare_v3(d.db, kStatementText[i], -1, SQLITE_PREPARE_PERSISTENT,
                            &d.statements[i], nullptr);
  }
  if (rc != SQLITE_OK) {
    common::LogF(tag, "Error %d opening %s: %s", rc, path.c_str(),
                 d.db != nullptr ? sqlite3_errmsg(d.db) : "out of memory");
    CloseDatabase(d);
    return nullptr;
  }
  return &g_databases.emplace(day, d).first->second;
}

// Once per day: closes and deletes the day files that fell out of the window.
void ApplyRetention(int today) {
  if (g_retention_day == today) return;
  g_retention_day = today;
  const int oldest = DaysBefore(today, kSearchDays - 1);
  for (auto it = g_databases.begin(); it != g_databases.end();) {
    if (it->first < oldest) {
      CloseDatabase(it->second);
      it = g_databases.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<plat::DirEntry> entries;
  if (!plat::ScanDirectory(g_directory, "????????.DB*", entries)) return;
  for (const plat::DirEntry& e : entries) {
    int day = 0;
    for (size_t i = 0; i < 8; ++i) {
      char c = e.name[i];
      if (c < '0' || c > '9') {
        day = -1;
        break;
      }
      day = day * 10 + (c - '0');
    }
    std::string suffix = FoldName(e.name.substr(8));
    bool ours = suffix == ".db" || suffix == ".db-wal" || suffix == ".db-shm";
    if (day >= 0 && ours && day < oldest && !plat::RemoveFile(g_directory + e.name)) {
      common::LogF("SMSCMessageIdAdd", "Error removing old message-id file %s", e.name.c_str());
    }
  }
}

void BindBytes(sqlite3_stmt* s, int index, std::string_view bytes) {
  // A null pointer would bind NULL rather than an empty value.
  if (bytes.empty()) {
    sqlite3_bind_zeroblob(s, index, 0);
  } else {
    sqlite3_bind_blob64(s, index, bytes.data(), bytes.size(), SQLITE_STATIC);
  }
}

std::string ColumnBytes(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  int size = sqlite3_column_bytes(s, column);
  if (data == nullptr || size <= 0) return std::string();
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

// Runs a prepared statement to its end with the bindings given; SQLITE_DONE
// or SQLITE_ROW (first row, columns read by on_row) on success.
template <typename OnRow>
int Run(sqlite3_stmt* s, OnRow on_row) {
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) on_row(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return rc;
}

bool LogIfFailed(int rc, DayDatabase* d, const char* tag) {
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return false;
  common::LogF(tag, "Error %d from the message-id store: %s", rc, sqlite3_errmsg(d->db));
  return true;
}

// Today's database for adds, after the day's retention pass; null when it
// cannot be opened (logged). The caller holds g_mutex.
DayDatabase* TodayForAdd(const char* tag) {
  UseDataRoot();
  int today = Today();
  ApplyRetention(today);
  return OpenDay(today, true, tag);
}

// One insert in its own or the open transaction; the SQLite result.
int RunAdd(DayDatabase* d, Statement which, const std::string& folded, std::string_view key,
           const MessageIdTexts* texts, int64_t now) {
  sqlite3_stmt* s = d->statements[which];
  BindBytes(s, 1, folded);
  BindBytes(s, 2, key);
  int time_index = 3;
  if (texts != nullptr) {
    BindBytes(s, 3, texts->text1);
    BindBytes(s, 4, texts->text2);
    BindBytes(s, 5, texts->text3);
    BindBytes(s, 6, texts->text4);
    time_index = 7;
  }
  sqlite3_bind_int64(s, time_index, now);
  return Run(s, [](sqlite3_stmt*) {});
}

int RunPlain(DayDatabase* d, Statement which) {
  return Run(d->statements[which], [](sqlite3_stmt*) {});
}

bool AddToday(Statement which, std::string_view connection, std::string_view key,
              const MessageIdTexts* texts, const char* tag) {
  std::string folded = FoldName(connection);
  std::lock_guard<std::mutex> guard(g_mutex);
  DayDatabase* d = TodayForAdd(tag);
  if (d == nullptr) return false;
  return !LogIfFailed(RunAdd(d, which, folded, key, texts, plat::NowEpochSeconds()), d, tag);
}

// Every item in one transaction; false (logged, nothing of the batch kept)
// when any step failed. The caller holds g_mutex.
bool AddIdsTogether(DayDatabase* d, const std::vector<MessageIdItem>& items,
                    const std::vector<std::string>& folded, const char* tag) {
  const int64_t now = plat::NowEpochSeconds();
  int rc = RunPlain(d, kBegin);
  for (size_t i = 0; rc == SQLITE_DONE && i < items.size(); ++i) {
    rc = RunAdd(d, kAddId, folded[i], items[i].key, &items[i].texts, now);
  }
  if (rc == SQLITE_DONE) rc = RunPlain(d, kCommit);
  if (rc == SQLITE_DONE) return true;
  LogIfFailed(rc, d, tag);
  // Some errors end the transaction by themselves; a failed COMMIT leaves
  // it open.
  if (sqlite3_get_autocommit(d->db) == 0) LogIfFailed(RunPlain(d, kRollback), d, tag);
  return false;
}

// Searches the days newest first; on_row reads the first hit.
template <typename OnRow>
bool FindRecent(Statement which, std::string_view connection, std::string_view key,
                const char* tag, OnRow on_row) {
  std::string folded = FoldName(connection);
  std::lock_guard<std::mutex> guard(g_mutex);
  UseDataRoot();
  int today = Today();
  for (int back = 0; back < kSearchDays; ++back) {
    DayDatabase* d = OpenDay(DaysBefore(today, back), false, tag);
    if (d == nullptr) continue;
    sqlite3_stmt* s = d->statements[which];
    BindBytes(s, 1, folded);
    BindBytes(s, 2, key);
    int rc = Run(s, on_row);
    if (rc == SQLITE_ROW) return true;
    LogIfFailed(rc, d, tag);
  }
  return false;
}

}  // namespace

namespace files {

bool SMSCMessageIdAdd(std::string_view connection, std::string_view key,
                      const MessageIdTexts& texts) {
  return AddToday(kAddId, connection, key, &texts, "SMSCMessageIdAdd");
}

size_t SMSCMessageIdAddMany(const std::vector<MessageIdItem>& items, std::vector<bool>& stored) {
  constexpr char kTag[] = "SMSCMessageIdAdd";
  stored.assign(items.size(), false);
  if (items.empty()) return 0;
  std::vector<std::string> folded;
  folded.reserve(items.size());
  for (const MessageIdItem& item : items) folded.push_back(FoldName(item.connection));
  std::lock_guard<std::mutex> guard(g_mutex);
  DayDatabase* d = TodayForAdd(kTag);
  if (d == nullptr) return 0;
  if (items.size() > 1 && AddIdsTogether(d, items, folded, kTag)) {
    stored.assign(items.size(), true);
    return items.size();
  }
  // One at a time, so that one item the store refuses costs only its own
  // add. Nothing of a failed batch was kept, so the order of adds (and so
  // which of two same keys wins) is the same as in the batch.
  size_t count = 0;
  const int64_t now = plat::NowEpochSeconds();
  for (size_t i = 0; i < items.size(); ++i) {
    stored[i] = !LogIfFailed(RunAdd(d, kAddId, folded[i], items[i].key, &items[i].texts, now),
                             d, kTag);
    if (stored[i]) ++count;
  }
  return count;
}

bool SMSCMessageIdGet(std::string_view connection, std::string_view key, MessageIdTexts& out) {
  int64_t added = 0;
  return files::SMSCMessageIdGet2(connection, key, out, added);
}

bool SMSCMessageIdGet2(std::string_view connection, std::string_view key, MessageIdTexts& out,
                       int64_t& added_epoch_seconds) {
  return FindRecent(kGetId, connection, key, "SMSCMessageIdGet", [&](sqlite3_stmt* s) {
    out.text1 = ColumnBytes(s, 0);
    out.text2 = ColumnBytes(s, 1);
    out.text3 = ColumnBytes(s, 2);
    out.text4 = ColumnBytes(s, 3);
    added_epoch_seconds = sqlite3_column_int64(s, 4);
  });
}

}  // namespace files

bool MMSNotificationExist(std::string_view connection, std::string_view location) {
  return FindRecent(kGetNotification, connection, location, "MMSNotificationExist",
                    [](sqlite3_stmt*) {});
}

bool MMSNotificationAdd(std::string_view connection, std::string_view location) {
  return AddToday(kAddNotification, connection, location, nullptr, "MMSNotificationAdd");
}

}  // namespace pradlo
