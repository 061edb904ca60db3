// The SQLite back end: the file ODREL.DB of the data root (with its -wal and
// -shm companions), one connection per process shared by its threads under a
// mutex, statements prepared once. WAL with synchronous=FULL: a commit is on
// disk when it returns, except a batch of ids whose caller keeps it durable
// in its own journal (SetCommitFlush). A file on a file system held in
// memory (tmpfs) has no disk to reach, so there a commit skips the flush
// (synchronous=NORMAL), as the queue files do. Both programs of a machine open the one file;
// SQLite locks it between them and a busy timeout waits for the other's
// commit.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "common/strings/log.h"
#include "libs/odrel/store.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace odrel {
namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr int kSetupRetryMs = 5;

constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS message_ids(conn BLOB NOT NULL, key BLOB NOT NULL,"
    " text1 BLOB NOT NULL, text2 BLOB NOT NULL, text3 BLOB NOT NULL, text4 BLOB NOT NULL,"
    " added INTEGER NOT NULL, PRIMARY KEY(conn, key)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS message_ids_added ON message_ids(added);"
    "CREATE TABLE IF NOT EXISTS mms_users(number BLOB NOT NULL PRIMARY KEY, alias BLOB UNIQUE,"
    " record BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS mms_local_ids(id BLOB NOT NULL PRIMARY KEY, sender BLOB NOT NULL,"
    " account BLOB, added INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS mms_local_ids_added ON mms_local_ids(added);"
    "CREATE TABLE IF NOT EXISTS mms_remote_ids(peer_id BLOB NOT NULL PRIMARY KEY,"
    " own_id BLOB NOT NULL, added INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS mms_remote_ids_added ON mms_remote_ids(added);"
    "CREATE TABLE IF NOT EXISTS short_links(code BLOB NOT NULL PRIMARY KEY, path BLOB NOT NULL,"
    " added INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS short_links_added ON short_links(added);";

class SqliteSession : public Session {
 public:
  explicit SqliteSession(std::string path) : path_(std::move(path)) {}
  ~SqliteSession() override { Close(); }

  // Opens the file and prepares the statements when not yet done.
  bool Open() {
    if (db_ != nullptr) return true;
    int rc = sqlite3_open_v2(path_.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // Switching a new file to WAL reports "locked" at once, without the busy
    // timeout, while another process sets up the same file: wait here.
    for (int waited = 0; rc == SQLITE_OK; waited += kSetupRetryMs) {
      rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || waited >= kBusyTimeoutMs) break;
      plat::SleepMs(kSetupRetryMs);
      rc = SQLITE_OK;
    }
    const bool in_memory = rc == SQLITE_OK && plat::OnMemoryFileSystem(path_);
    if (in_memory) rc = sqlite3_exec(db_, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    commits_flush_.store(!in_memory, std::memory_order_relaxed);
    for (int i = 0; rc == SQLITE_OK && i < kStatementCount; ++i) {
      rc = sqlite3_prepare_v3(db_, StatementText(static_cast<Statement>(i)), -1,
                              SQLITE_PREPARE_PERSISTENT, &statements_[i], nullptr);
    }
    for (const char* text : {"BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"}) {
      if (rc != SQLITE_OK) break;
      sqlite3_stmt* s = nullptr;
      rc = sqlite3_prepare_v3(db_, text, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
      control_.push_back(s);
    }
    if (rc != SQLITE_OK) {
      LogLimited("odrel", "Error %d opening %s: %s", rc, path_.c_str(),
                 db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
      Close();
      return false;
    }
    return true;
  }

  void Close() {
    for (sqlite3_stmt*& s : statements_) {
      sqlite3_finalize(s);
      s = nullptr;
    }
    for (sqlite3_stmt* s : control_) sqlite3_finalize(s);
    control_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
    flushing_ = true;
  }

  // Whether a commit flushes (synchronous=FULL): true until an open found
  // the file on a file system held in memory. Read without the lock.
  bool CommitsFlush() const { return commits_flush_.load(std::memory_order_relaxed); }

  // BEGIN IMMEDIATE takes the write lock at once (waiting up to the busy
  // timeout), so the statements of a transaction never meet a lock half-way.
  bool Begin() override { return Step(control_[0], "BEGIN") >= 0; }
  bool Commit() override {
    if (Step(control_[1], "COMMIT") >= 0) return true;
    Rollback();
    return false;
  }
  // In WAL, synchronous=NORMAL appends the commit to the -wal file without
  // a flush; the file system's next flush (or SQLite's own checkpoint) makes
  // it durable. Only switched on a file that is flushed at all.
  void SetCommitFlush(bool flush) override {
    if (!CommitsFlush() || flush == flushing_) return;
    const char* pragma = flush ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;";
    const int rc = sqlite3_exec(db_, pragma, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      flushing_ = flush;
    } else {
      LogLimited("odrel", "Error %d setting %s: %s", rc, pragma, sqlite3_errmsg(db_));
    }
  }
  void Rollback() override {
    // Some errors end the transaction by themselves.
    if (sqlite3_get_autocommit(db_) == 0) Step(control_[2], "ROLLBACK");
  }

  int64_t Run(Statement which, std::initializer_list<Value> params,
              std::vector<Row>* rows) override {
    sqlite3_stmt* s = statements_[static_cast<int>(which)];
    int index = 1;
    for (const Value& v : params) {
      switch (v.kind) {
        case Value::kNull:
          sqlite3_bind_null(s, index);
          break;
        case Value::kInt:
          sqlite3_bind_int64(s, index, v.n);
          break;
        case Value::kBytes:
          // A null pointer would bind NULL rather than an empty value.
          if (v.bytes.empty()) {
            sqlite3_bind_zeroblob(s, index, 0);
          } else {
            sqlite3_bind_blob64(s, index, v.bytes.data(), v.bytes.size(), SQLITE_STATIC);
          }
          break;
      }
      ++index;
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      if (rows == nullptr) continue;
      Row row(static_cast<size_t>(sqlite3_column_count(s)));
      for (int c = 0; c < static_cast<int>(row.size()); ++c) {
        Cell& cell = row[c];
        switch (sqlite3_column_type(s, c)) {
          case SQLITE_NULL:
            break;
          case SQLITE_INTEGER:
            cell.null = false;
            cell.n = sqlite3_column_int64(s, c);
            break;
          default: {
            cell.null = false;
            const void* data = sqlite3_column_blob(s, c);
            const int size = sqlite3_column_bytes(s, c);
            if (data != nullptr && size > 0) cell.bytes.assign(static_cast<const char*>(data), size);
          }
        }
      }
      rows->push_back(std::move(row));
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (rc != SQLITE_DONE) {
      LogLimited("odrel", "Error %d from the SQLite store: %s", rc, sqlite3_errmsg(db_));
      return -1;
    }
    return sqlite3_stmt_readonly(s) ? 0 : sqlite3_changes64(db_);
  }

 private:
  int64_t Step(sqlite3_stmt* s, const char* what) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return 0;
    LogLimited("odrel", "Error %d from SQLite %s: %s", rc, what, sqlite3_errmsg(db_));
    return -1;
  }

  const std::string path_;
  std::atomic<bool> commits_flush_{true};
  bool flushing_ = true;  // synchronous=FULL on a flushed file
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statements_[kStatementCount] = {};
  std::vector<sqlite3_stmt*> control_;  // BEGIN, COMMIT, ROLLBACK
};

class SqliteBackend : public Backend {
 public:
  explicit SqliteBackend(std::string path) : path_(path), session_(std::move(path)) {}

  // The connection is waited for no longer than another holder may wait
  // for the file's lock: a thread behind a holder that hangs (a file system
  // that stopped answering) gets a failure rather than a wait without end.
  Session* Acquire() override {
    if (!mutex_.try_lock_for(std::chrono::milliseconds(kBusyTimeoutMs))) {
      LogLimited("odrel", "The SQLite store %s was busy for %d ms; a call failed", path_.c_str(),
                 kBusyTimeoutMs);
      return nullptr;
    }
    if (session_.Open()) return &session_;
    mutex_.unlock();
    return nullptr;
  }
  void Release(Session*) override { mutex_.unlock(); }
  void CloseAll() override {
    std::lock_guard<std::timed_mutex> guard(mutex_);
    session_.Close();
  }
  int CommitOverlap() const override { return 1; }  // one connection
  bool CommitsFlush() const override { return session_.CommitsFlush(); }
  bool CanSkipFlush() const override { return true; }

 private:
  const std::string path_;
  std::timed_mutex mutex_;
  SqliteSession session_;
};

}  // namespace

std::unique_ptr<Backend> OpenSqlite(const std::string& path) {
  return std::make_unique<SqliteBackend>(path);
}

}  // namespace odrel
