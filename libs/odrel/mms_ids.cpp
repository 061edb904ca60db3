// MMS local and remote message ids (aged with the message ids) and short
// links (removed by sqlShortURLCleanUp after [QUIB] DataRetainDays).
#include <cstdlib>

#include "libs/odrel/operations.h"
#include "libs/odrel/store.h"
#include "libs/pradlo/pradlo.h"

namespace odrel {
namespace {

constexpr int64_t kDay = 86400;
constexpr int kDefaultRetainDays = 30;

// The first row of a query of one key; 1 found, 0 not, -1 error.
int GetOne(Statement statement, const std::string& key, Row& row) {
  Lease lease;
  if (!lease) return -1;
  std::vector<Row> rows;
  if (lease->Run(statement, {Value::Bytes(key)}, &rows) < 0) return -1;
  if (rows.empty()) return 0;
  row = std::move(rows[0]);
  return 1;
}

}  // namespace

int RetainDays() {
  const int days = std::atoi(pradlo::QuibIniGetProfileString("QUIB", "DataRetainDays").c_str());
  return days > 0 ? days : kDefaultRetainDays;
}

// An id is added on every message the relay accepts, before its answer:
// on a disk the adds of concurrent requests share one commit (and its flush)
// instead of taking turns, each with a flush of its own, on the one
// connection.
bool AddLocalId(const std::string& id, const std::string& sender, const std::string* account,
                bool flush) {
  return CommitGrouped(
      [&](Session& s, int64_t now) {
        return s.Run(Statement::kLocalPut, {Value::Bytes(id), Value::Bytes(sender),
                                            account != nullptr ? Value::Bytes(*account) : Value::Null(),
                                            Value::Int(now)});
      },
      flush);
}

int GetLocalId(const std::string& id, std::string& sender, std::string& route) {
  Row row;
  const int found = GetOne(Statement::kLocalGet, id, row);
  if (found <= 0 || row.size() < 2) return found <= 0 ? found : -1;
  sender = row[0].bytes;
  route = row[1].null ? std::string() : row[1].bytes;
  return 1;
}

bool AddRemoteId(const std::string& peer_id, const std::string& own_id) {
  return CommitGrouped([&](Session& s, int64_t now) {
    return s.Run(Statement::kRemotePut, {Value::Bytes(peer_id), Value::Bytes(own_id), Value::Int(now)});
  });
}

int GetRemoteId(const std::string& peer_id, std::string& own_id) {
  Row row;
  const int found = GetOne(Statement::kRemoteGet, peer_id, row);
  if (found <= 0 || row.empty()) return found <= 0 ? found : -1;
  own_id = row[0].bytes;
  return 1;
}

int AddShortLink(const std::string& code, const std::string& path) {
  Lease lease;
  if (!lease) return -1;
  const int64_t added = lease->Run(Statement::kLinkAdd,
                                   {Value::Bytes(code), Value::Bytes(path), Value::Int(Now())});
  return added < 0 ? -1 : added > 0 ? 1 : 0;
}

int GetShortLink(const std::string& code, std::string& path) {
  Row row;
  const int found = GetOne(Statement::kLinkGet, code, row);
  if (found <= 0 || row.empty()) return found <= 0 ? found : -1;
  path = row[0].bytes;
  return 1;
}

bool CleanUpShortLinks() {
  Lease lease;
  if (!lease) return false;
  return lease->Run(Statement::kLinkAge, {Value::Int(Now() - RetainDays() * kDay)}) >= 0;
}

}  // namespace odrel
