// The PostgreSQL back end: one connection per calling thread, taken from a
// small pool of idle ones; statements prepared once per connection, every
// value a binary parameter. The tables are made at the first connection of
// a process under a transaction-scoped advisory lock, so that programs
// starting together do not collide. A connection found lost is reset on the
// next call; while the server cannot be reached calls fail (logged at most
// once a minute) and nothing falls back to a local file.
//
// A server may also take connections and never answer. Every wait on it is
// bounded: the connection and its login (kConnectMs), each statement (the
// server cancels it past kStatementMs, and past kAnswerMs the connection is
// dropped without waiting more), and TCP keepalives and a user timeout find
// a peer that went away under an idle connection. Once a connection or an
// answer timed out, calls fail at once, and one thread at a time tries a new
// connection, kProbeIntervalMs apart, until the server answers again. At most
// kMaxBusy sessions are in use at once; a thread past them waits a little for
// one while the server answers, and not at all while it does not.
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "libs/odrel/store.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace odrel {
namespace {

constexpr size_t kMaxIdle = 8;
constexpr int kMaxBusy = 16;
constexpr uint32_t kBusyWaitMs = 2000;
constexpr uint32_t kConnectMs = 3000;
constexpr int kStatementMs = 4000;
constexpr uint32_t kAnswerMs = 5000;
// The daily ageing deletes a day of rows at once, which a large table may
// take longer for.
constexpr int kAgeStatementMs = 60000;
constexpr uint32_t kAgeAnswerMs = 65000;
constexpr uint32_t kProbeIntervalMs = 2000;

// Connection parameters set before the operator's string, which may change
// them: keepalives on an idle connection, and a limit on data the server
// never acknowledges.
constexpr const char* kDefaultKeys[] = {"keepalives", "keepalives_idle", "keepalives_interval",
                                        "keepalives_count", "tcp_user_timeout"};
constexpr const char* kDefaultValues[] = {"1", "10", "3", "3", "10000"};

// The advisory lock key of the schema set-up ("odrel" in ASCII).
constexpr const char* kSchema =
    "SELECT pg_advisory_xact_lock(478560218476);"
    "CREATE TABLE IF NOT EXISTS message_ids(conn BYTEA NOT NULL, key BYTEA NOT NULL,"
    " text1 BYTEA NOT NULL, text2 BYTEA NOT NULL, text3 BYTEA NOT NULL, text4 BYTEA NOT NULL,"
    " added BIGINT NOT NULL, PRIMARY KEY(conn, key));"
    "CREATE INDEX IF NOT EXISTS message_ids_added ON message_ids(added);"
    "CREATE TABLE IF NOT EXISTS mms_users(number BYTEA NOT NULL PRIMARY KEY, alias BYTEA UNIQUE,"
    " record BYTEA NOT NULL);"
    "CREATE TABLE IF NOT EXISTS mms_local_ids(id BYTEA NOT NULL PRIMARY KEY,"
    " sender BYTEA NOT NULL, account BYTEA, added BIGINT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS mms_local_ids_added ON mms_local_ids(added);"
    "CREATE TABLE IF NOT EXISTS mms_remote_ids(peer_id BYTEA NOT NULL PRIMARY KEY,"
    " own_id BYTEA NOT NULL, added BIGINT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS mms_remote_ids_added ON mms_remote_ids(added);"
    "CREATE TABLE IF NOT EXISTS short_links(code BYTEA NOT NULL PRIMARY KEY, path BYTEA NOT NULL,"
    " added BIGINT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS short_links_added ON short_links(added);";

constexpr Oid kInt8 = 20, kInt4 = 23;

// The statements with $N in place of ?N.
const std::vector<std::string>& PgTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kStatementCount; ++i) {
      std::string text = StatementText(static_cast<Statement>(i));
      for (char& c : text) {
        if (c == '?') c = '$';
      }
      out.push_back(std::move(text));
    }
    return out;
  }();
  return texts;
}

int64_t BigEndian(const char* data, int length) {
  uint64_t v = 0;
  for (int i = 0; i < length; ++i) v = v << 8 | static_cast<unsigned char>(data[i]);
  if (length == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int64_t>(v);
}

// Whether the server answers, as the sessions of a back end found it.
class Health {
 public:
  // A connection or an answer took longer than its limit.
  void TimedOut() {
    since_.store(plat::TickCount());
    silent_.store(true);
  }
  void Answered() {
    if (silent_.load(std::memory_order_relaxed)) silent_.store(false);
  }
  bool Silent() const { return silent_.load(); }
  // Milliseconds since the last time-out.
  uint32_t SilentFor() const { return plat::TickCount() - since_.load(); }

 private:
  std::atomic<bool> silent_{false};
  std::atomic<uint32_t> since_{0};
};

// What a connection is made to: the operator's string after our defaults.
struct Target {
  std::string connection;
  std::string name;  // as logged
  Health health;
};

uint32_t Since(uint32_t start) { return plat::TickCount() - start; }

bool Succeeded(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// Connects and logs in within kConnectMs; null (logged) when the server
// refused, failed or did not answer in time (then target.health knows).
PGconn* Connect(Target& target) {
  constexpr size_t kDefaults = sizeof kDefaultKeys / sizeof kDefaultKeys[0];
  const char* keys[kDefaults + 2];
  const char* values[kDefaults + 2];
  for (size_t i = 0; i < kDefaults; ++i) {
    keys[i] = kDefaultKeys[i];
    values[i] = kDefaultValues[i];
  }
  keys[kDefaults] = "dbname";  // expanded: the operator's string or URI
  values[kDefaults] = target.connection.c_str();
  keys[kDefaults + 1] = values[kDefaults + 1] = nullptr;
  PGconn* conn = PQconnectStartParams(keys, values, 1);
  const uint32_t start = plat::TickCount();
  PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
  while (conn != nullptr && PQstatus(conn) != CONNECTION_BAD && poll != PGRES_POLLING_OK &&
         poll != PGRES_POLLING_FAILED) {
    const uint32_t waited = Since(start);
    const int ready = waited >= kConnectMs
                          ? 0
                          : plat::WaitReady(PQsocket(conn), poll == PGRES_POLLING_READING,
                                            poll == PGRES_POLLING_WRITING, kConnectMs - waited);
    if (ready == 0) {
      target.health.TimedOut();
      LogLimited("odrel", "The SQL store %s did not answer a connection within %u ms",
                 target.name.c_str(), kConnectMs);
      PQfinish(conn);
      return nullptr;
    }
    if (ready < 0) break;
    poll = PQconnectPoll(conn);
  }
  if (conn == nullptr || poll != PGRES_POLLING_OK || PQsetnonblocking(conn, 1) != 0) {
    // libpq's message names the host and the user, never the password.
    LogLimited("odrel", "Error connecting to the SQL store %s: %s", target.name.c_str(),
               conn != nullptr ? PQerrorMessage(conn) : "out of memory");
    PQfinish(conn);
    return nullptr;
  }
  return conn;
}

class PgSession : public Session {
 public:
  PgSession(PGconn* conn, Target& target) : conn_(conn), target_(target) {}
  ~PgSession() override { PQfinish(conn_); }

  // A connected session with the server's statement limit set; null (logged).
  static PgSession* Open(Target& target) {
    PGconn* conn = Connect(target);
    if (conn == nullptr) return nullptr;
    auto* session = new PgSession(conn, target);
    if (!session->SetStatementLimit(kStatementMs)) {
      delete session;
      return nullptr;
    }
    return session;
  }

  bool Usable() const { return !dropped_ && PQstatus(conn_) == CONNECTION_OK; }

  bool Begin() override {
    if (!Command("BEGIN", true)) return false;
    in_transaction_ = true;
    return true;
  }
  bool Commit() override {
    in_transaction_ = false;
    if (Command("COMMIT", false)) return true;
    Command("ROLLBACK", false);
    return false;
  }
  void Rollback() override {
    in_transaction_ = false;
    Command("ROLLBACK", false);
  }

  int64_t Run(Statement which, std::initializer_list<Value> params,
              std::vector<Row>* rows) override {
    const int index = static_cast<int>(which);
    const bool ageing = which == Statement::kAgeIds || which == Statement::kLocalAge ||
                        which == Statement::kRemoteAge || which == Statement::kLinkAge;
    // A connection lost outside a transaction is reset and the call tried
    // once more, so the first call after a server restart succeeds. One that
    // did not answer in time is not: the server hangs.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (ageing && !SetStatementLimit(kAgeStatementMs)) return -1;
      PGresult* result = Execute(index, params, ageing ? kAgeAnswerMs : kAnswerMs);
      if (ageing && Usable()) SetStatementLimit(kStatementMs);
      if (Succeeded(result)) {
        const int64_t changed = std::atoll(PQcmdTuples(result));
        if (rows != nullptr) Read(result, *rows);
        const bool query = PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        return query ? 0 : changed;
      }
      PQclear(result);
      if (attempt == 0 && !in_transaction_ && !dropped_ && !Usable() && Reset()) continue;
      LogError();
      return -1;
    }
    return -1;
  }

  // Makes the tables (once per process; IF NOT EXISTS makes a repeat safe).
  bool MakeTables() {
    const std::string sql = std::string("BEGIN;") + kSchema + "COMMIT;";
    PGresult* result = PQsendQuery(conn_, sql.c_str()) ? Await(kAnswerMs) : nullptr;
    const bool ok = Succeeded(result);
    PQclear(result);
    if (!ok) {
      LogLimited("odrel", "Error making the tables of the SQL store %s: %s", target_.name.c_str(),
                 dropped_ ? "no answer in time" : PQerrorMessage(conn_));
      Command("ROLLBACK", false);
    }
    return ok;
  }

 private:
  bool SetStatementLimit(int ms) {
    if (ms == statement_ms_) return true;
    if (!Command(("SET statement_timeout = " + std::to_string(ms)).c_str(), false)) return false;
    statement_ms_ = ms;
    return true;
  }

  void LogError() {
    if (dropped_) return;  // logged as a time-out
    LogLimited("odrel", "Error from the SQL store %s: %s", target_.name.c_str(),
               PQerrorMessage(conn_));
  }

  bool Reset() {
    PGconn* conn = Connect(target_);
    if (conn == nullptr) return false;
    PQfinish(conn_);
    conn_ = conn;
    prepared_.assign(kStatementCount, false);
    statement_ms_ = 0;
    return SetStatementLimit(kStatementMs);
  }

  bool Command(const char* sql, bool may_reset) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      PGresult* result = !dropped_ && PQsendQuery(conn_, sql) ? Await(kAnswerMs) : nullptr;
      const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
      PQclear(result);
      if (ok) return true;
      if (attempt == 0 && may_reset && !dropped_ && !Usable() && Reset()) continue;
      LogError();
      return false;
    }
    return false;
  }

  // Waits up to limit_ms (from start) for the socket; false on a time-out
  // (the connection is then dropped) or an error.
  bool Wait(bool write, uint32_t start, uint32_t limit_ms) {
    const uint32_t waited = Since(start);
    const int ready = waited >= limit_ms
                          ? 0
                          : plat::WaitReady(PQsocket(conn_), true, write, limit_ms - waited);
    if (ready == 0) {
      // The server may still be working on it, or hung: either way the
      // connection's state is unknown, so it is not used again.
      dropped_ = true;
      target_.health.TimedOut();
      LogLimited("odrel", "The SQL store %s did not answer within %u ms; connection dropped",
                 target_.name.c_str(), limit_ms);
    }
    return ready > 0;
  }

  // The answer to what was just sent, within limit_ms: the first result
  // that failed, else the last one (the caller clears it); null when none
  // came in time or the connection failed.
  PGresult* Await(uint32_t limit_ms) {
    const uint32_t start = plat::TickCount();
    for (int flushed; (flushed = PQflush(conn_)) != 0;) {
      if (flushed < 0 || !Wait(true, start, limit_ms) || !PQconsumeInput(conn_)) return nullptr;
    }
    PGresult* kept = nullptr;
    for (;;) {
      while (PQisBusy(conn_)) {
        if (!Wait(false, start, limit_ms) || !PQconsumeInput(conn_)) {
          PQclear(kept);
          return nullptr;
        }
      }
      PGresult* result = PQgetResult(conn_);
      if (result == nullptr) break;
      if (kept == nullptr || Succeeded(kept)) {
        PQclear(kept);
        kept = result;
      } else {
        PQclear(result);
      }
    }
    if (Succeeded(kept)) target_.health.Answered();
    return kept;
  }

  PGresult* Execute(int index, std::initializer_list<Value> params, uint32_t limit_ms) {
    if (dropped_) return nullptr;
    const std::string statement_name = "odrel" + std::to_string(index);
    if (!prepared_[index]) {
      PGresult* result =
          PQsendPrepare(conn_, statement_name.c_str(), PgTexts()[index].c_str(),
                        static_cast<int>(params.size()), nullptr)
              ? Await(kAnswerMs)
              : nullptr;
      if (!Succeeded(result)) return result;
      PQclear(result);
      prepared_[index] = true;
    }
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    std::vector<std::string> integers;
    integers.reserve(params.size());
    for (const Value& v : params) {
      formats.push_back(1);
      switch (v.kind) {
        case Value::kNull:
          values.push_back(nullptr);
          lengths.push_back(0);
          break;
        case Value::kBytes:
          // An empty value must not be a null pointer, which means NULL.
          values.push_back(v.bytes.empty() ? "" : v.bytes.data());
          lengths.push_back(static_cast<int>(v.bytes.size()));
          break;
        case Value::kInt: {
          std::string be(8, '\0');
          for (int i = 0; i < 8; ++i) be[i] = static_cast<char>(static_cast<uint64_t>(v.n) >> (56 - 8 * i));
          integers.push_back(std::move(be));
          values.push_back(integers.back().data());
          lengths.push_back(8);
        }
      }
    }
    if (!PQsendQueryPrepared(conn_, statement_name.c_str(), static_cast<int>(values.size()),
                             values.data(), lengths.data(), formats.data(), 1)) {
      return nullptr;
    }
    return Await(limit_ms);
  }

  static void Read(PGresult* result, std::vector<Row>& rows) {
    const int columns = PQnfields(result);
    for (int r = 0; r < PQntuples(result); ++r) {
      Row row(static_cast<size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result, r, c)) continue;
        Cell& cell = row[c];
        cell.null = false;
        const char* data = PQgetvalue(result, r, c);
        const int length = PQgetlength(result, r, c);
        const Oid type = PQftype(result, c);
        if ((type == kInt8 && length == 8) || (type == kInt4 && length == 4)) {
          cell.n = BigEndian(data, length);
        } else {  // bytea and anything else as its bytes
          cell.bytes.assign(data, static_cast<size_t>(length));
        }
      }
      rows.push_back(std::move(row));
    }
  }

  PGconn* conn_;
  Target& target_;
  std::vector<bool> prepared_ = std::vector<bool>(kStatementCount, false);
  bool in_transaction_ = false;
  bool dropped_ = false;  // an answer did not come in time
  int statement_ms_ = 0;  // the server's statement_timeout set on this connection
};

class PostgresBackend : public Backend {
 public:
  PostgresBackend(std::string connection, std::string name) {
    target_.connection = std::move(connection);
    target_.name = std::move(name);
  }
  ~PostgresBackend() override { CloseAll(); }

  Session* Acquire() override {
    bool probe = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (busy_ >= kMaxBusy) {
        // Threads that waited on a server that hangs would pile up: past
        // the bound a thread waits only while the server answers.
        const auto room = [&] { return busy_ < kMaxBusy || target_.health.Silent(); };
        if (target_.health.Silent() ||
            !freed_.wait_for(lock, std::chrono::milliseconds(kBusyWaitMs), room) ||
            busy_ >= kMaxBusy) {
          LogLimited("odrel", "The SQL store %s is busy with %d calls; a call failed at once",
                     target_.name.c_str(), kMaxBusy);
          return nullptr;
        }
      }
      if (target_.health.Silent()) {
        // Idle connections to a server that hangs would hang too.
        for (PgSession* s : idle_) delete s;
        idle_.clear();
        if (probing_ || target_.health.SilentFor() < kProbeIntervalMs) return nullptr;
        probing_ = probe = true;
      } else if (!idle_.empty()) {
        PgSession* session = idle_.back();
        idle_.pop_back();
        ++busy_;
        return session;
      }
      ++busy_;
    }
    PgSession* session = Open();
    std::lock_guard<std::mutex> guard(mutex_);
    if (probe) probing_ = false;
    if (session == nullptr) {
      --busy_;
      freed_.notify_one();
    }
    return session;
  }

  void Release(Session* session) override {
    auto* pg = static_cast<PgSession*>(session);
    std::lock_guard<std::mutex> guard(mutex_);
    --busy_;
    freed_.notify_one();
    if (pg->Usable() && idle_.size() < kMaxIdle) {
      idle_.push_back(pg);
    } else {
      delete pg;
    }
  }

  void CloseAll() override {
    std::lock_guard<std::mutex> guard(mutex_);
    for (PgSession* s : idle_) delete s;
    idle_.clear();
  }
  // A group commits on its leader's connection while the next gathers, and
  // the server commits several connections' transactions at once.
  int CommitOverlap() const override { return kPostgresCommitOverlap; }

 private:
  // A new session, with the tables made once per process.
  PgSession* Open() {
    PgSession* session = PgSession::Open(target_);
    if (session == nullptr) return nullptr;
    std::call_once(tables_once_, [&] { tables_made_ = session->MakeTables(); });
    if (!tables_made_) {
      // Tried again by a later connection.
      if (!session->MakeTables()) {
        delete session;
        return nullptr;
      }
      tables_made_ = true;
    }
    return session;
  }

  Target target_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<PgSession*> idle_;
  int busy_ = 0;         // sessions handed out
  bool probing_ = false;  // a thread tries the silent server
  std::once_flag tables_once_;
  std::atomic<bool> tables_made_{false};
};

}  // namespace

std::unique_ptr<Backend> OpenPostgres(const std::string& connection_string,
                                      const std::string& name) {
  return std::make_unique<PostgresBackend>(connection_string, name);
}

}  // namespace odrel
