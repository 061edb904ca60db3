// The store behind odrel's entry points: the statements every back end runs
// (one SQL text each, with ?N parameters), the back-end interface
// (sqlite_store.cpp, postgres_store.cpp) and the operations written once over
// it (operations.cpp).
//
// Every value is a statement parameter; no text of a caller is ever pasted
// into SQL. Keys that match without regard to case are stored folded (ASCII
// lower case), so both back ends compare and order them bytewise alike.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace odrel {

enum class Statement {
  kAddId, kGetId, kAgeIds,
  kUserGet, kUserByAlias, kUserUpsert, kUserDelete, kUserCount, kUserCountBefore,
  kUserListFrom, kUserListAfter,
  kLocalPut, kLocalGet, kLocalAge,
  kRemotePut, kRemoteGet, kRemoteAge,
  kLinkAdd, kLinkGet, kLinkAge,
  // The copy of one store into another (store_copy.h): each table's rows in
  // key order after a key, and each row put where the store has none as new.
  kIdPage, kIdCopy, kLocalPage, kLocalCopy, kRemotePage, kRemoteCopy, kLinkPage, kLinkCopy,
  kCount
};
// The SQL text of a statement (?N parameters; a back end may rewrite them).
const char* StatementText(Statement s);
inline constexpr int kStatementCount = static_cast<int>(Statement::kCount);

// A parameter: bytes, a 64-bit integer or NULL.
struct Value {
  enum Kind { kNull, kBytes, kInt } kind = kNull;
  std::string_view bytes;
  int64_t n = 0;
  static Value Null() { return Value{}; }
  static Value Bytes(std::string_view b) { return Value{kBytes, b, 0}; }
  static Value Int(int64_t v) { return Value{kInt, {}, v}; }
};

// A column of a result row.
struct Cell {
  bool null = true;
  std::string bytes;  // blobs and texts
  int64_t n = 0;      // integers
};
using Row = std::vector<Cell>;

// One connection, used by one thread at a time.
class Session {
 public:
  virtual ~Session() = default;
  virtual bool Begin() = 0;
  virtual bool Commit() = 0;
  virtual void Rollback() = 0;
  // Whether the next commits wait for a flush (only where the back end can
  // skip it, Backend::CanSkipFlush); set outside a transaction.
  virtual void SetCommitFlush(bool) {}
  // Runs s with params; appends its rows to rows (when given). The count of
  // changed rows (of an INSERT, UPDATE or DELETE; 0 for a query), or -1 on
  // an error (logged).
  virtual int64_t Run(Statement s, std::initializer_list<Value> params,
                      std::vector<Row>* rows = nullptr) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // A session for the calling thread, null when the store cannot be reached
  // (logged at most once a minute). Give it back with Release.
  virtual Session* Acquire() = 0;
  virtual void Release(Session* session) = 0;
  // Closes idle connections (shutdown).
  virtual void CloseAll() = 0;
  // How many grouped commits may run at once: one per connection the back
  // end can use in parallel.
  virtual int CommitOverlap() const = 0;
  // Whether a commit waits for a flush to stable storage. Where it does not
  // (an SQLite file on a file system held in memory) there is nothing for
  // concurrent commits to share, and a group's hand-offs between threads
  // cost more than the transactions they would save.
  virtual bool CommitsFlush() const { return true; }
  // Whether a commit can skip its flush on request (Session::SetCommitFlush).
  virtual bool CanSkipFlush() const { return false; }
};

// Grouped commits of PostgreSQL that may run at once (on as many connections).
inline constexpr int kPostgresCommitOverlap = 4;

std::unique_ptr<Backend> OpenSqlite(const std::string& path);
std::unique_ptr<Backend> OpenPostgres(const std::string& connection_string,
                                      const std::string& name);

// The back end of this process: chosen by the setting at the first call
// (again only when the data root changes, which tests do).
Backend& TheBackend();
// What the store is, as logged ("SQLite <path>", "PostgreSQL h/p/db").
const std::string& TheBackendName();

// A session held for the life of a scope (of this process's store, or of
// the back end given); null when none could be had.
class Lease {
 public:
  Lease() : Lease(TheBackend()) {}
  explicit Lease(Backend& backend) : backend_(backend), session_(backend_.Acquire()) {}
  ~Lease() {
    if (session_ != nullptr) backend_.Release(session_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Session* operator->() const { return session_; }
  Session& operator*() const { return *session_; }
  explicit operator bool() const { return session_ != nullptr; }

 private:
  Backend& backend_;
  Session* session_;
};

// Seconds since the epoch: the system clock, or the clock a test set.
int64_t Now();
void SetClockForTest(int64_t (*clock)());

// Logs at most once a minute per tag, whatever the text (a store that is
// down would otherwise fill the log with one line a call). Now() is its clock.
void LogLimited(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace odrel
