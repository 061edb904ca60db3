// The PostgreSQL back end: one connection per calling thread, taken from a
// small pool of idle ones; statements prepared once per connection, every
// value a binary parameter. The tables are made at the first connection of
// a process under a transaction-scoped advisory lock, so that programs
// starting together do not collide. A connection found lost is reset on the
// next call; while the server cannot be reached calls fail (logged at most
// once a minute) and nothing falls back to a local file.
#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "libs/odrel/store.h"

namespace odrel {
namespace {

constexpr size_t kMaxIdle = 8;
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

class PgSession : public Session {
 public:
  PgSession(PGconn* conn, const std::string& name) : conn_(conn), name_(name) {}
  ~PgSession() override { PQfinish(conn_); }

  bool Usable() const { return PQstatus(conn_) == CONNECTION_OK; }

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
    // A connection lost outside a transaction is reset and the call tried
    // once more, so the first call after a server restart succeeds.
    for (int attempt = 0; attempt < 2; ++attempt) {
      PGresult* result = Execute(index, params);
      const ExecStatusType status = PQresultStatus(result);
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        const int64_t changed = std::atoll(PQcmdTuples(result));
        if (rows != nullptr) Read(result, *rows);
        PQclear(result);
        return status == PGRES_TUPLES_OK ? 0 : changed;
      }
      PQclear(result);
      if (attempt == 0 && !in_transaction_ && !Usable() && Reset()) continue;
      LogLimited("odrel", "Error from the SQL store %s: %s", name_.c_str(), PQerrorMessage(conn_));
      return -1;
    }
    return -1;
  }

  // Makes the tables (once per process; IF NOT EXISTS makes a repeat safe).
  bool MakeTables() {
    PGresult* result = PQexec(conn_, (std::string("BEGIN;") + kSchema + "COMMIT;").c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK ||
                    PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
    if (!ok) {
      LogLimited("odrel", "Error making the tables of the SQL store %s: %s", name_.c_str(),
                 PQerrorMessage(conn_));
      PQclear(PQexec(conn_, "ROLLBACK"));
    }
    return ok;
  }

 private:
  bool Reset() {
    PQreset(conn_);
    prepared_.assign(kStatementCount, false);
    return Usable();
  }

  bool Command(const char* sql, bool may_reset) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      PGresult* result = PQexec(conn_, sql);
      const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
      PQclear(result);
      if (ok) return true;
      if (attempt == 0 && may_reset && !Usable() && Reset()) continue;
      LogLimited("odrel", "Error from the SQL store %s: %s", name_.c_str(), PQerrorMessage(conn_));
      return false;
    }
    return false;
  }

  PGresult* Execute(int index, std::initializer_list<Value> params) {
    const std::string statement_name = "odrel" + std::to_string(index);
    if (!prepared_[index]) {
      PGresult* result = PQprepare(conn_, statement_name.c_str(), PgTexts()[index].c_str(),
                                   static_cast<int>(params.size()), nullptr);
      const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
      if (!ok) return result;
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
    return PQexecPrepared(conn_, statement_name.c_str(), static_cast<int>(values.size()),
                          values.data(), lengths.data(), formats.data(), 1);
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
  const std::string& name_;
  std::vector<bool> prepared_ = std::vector<bool>(kStatementCount, false);
  bool in_transaction_ = false;
};

class PostgresBackend : public Backend {
 public:
  PostgresBackend(std::string connection, std::string name)
      : connection_(std::move(connection)), name_(std::move(name)) {}
  ~PostgresBackend() override { CloseAll(); }

  Session* Acquire() override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!idle_.empty()) {
        PgSession* session = idle_.back();
        idle_.pop_back();
        return session;
      }
    }
    PGconn* conn = PQconnectdb(connection_.c_str());
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
      // libpq's message names the host and the user, never the password.
      LogLimited("odrel", "Error connecting to the SQL store %s: %s", name_.c_str(),
                 conn != nullptr ? PQerrorMessage(conn) : "out of memory");
      PQfinish(conn);
      return nullptr;
    }
    auto* session = new PgSession(conn, name_);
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

  void Release(Session* session) override {
    auto* pg = static_cast<PgSession*>(session);
    std::lock_guard<std::mutex> guard(mutex_);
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
  const std::string connection_;
  const std::string name_;
  std::mutex mutex_;
  std::vector<PgSession*> idle_;
  std::once_flag tables_once_;
  std::atomic<bool> tables_made_{false};
};

}  // namespace

std::unique_ptr<Backend> OpenPostgres(const std::string& connection_string,
                                      const std::string& name) {
  return std::make_unique<PostgresBackend>(connection_string, name);
}

}  // namespace odrel
