// SMSC message ids: adds from many threads share commits (common::GroupCommit:
// a leader commits every batch gathered while the previous commit ran; a lone
// add commits at once) where a commit flushes, and commit one by one under the
// connection's lock where it does not; a thread's AddBegin/AddEnd batch is one
// transaction, and rows older than 8 days are aged by the first add of each
// local day.
// The MMS id adds (mms_ids.cpp) join the same groups through CommitGrouped.
#include <ctime>
#include <memory>
#include <mutex>

#include "common/queue/commit_group.h"
#include "libs/odrel/operations.h"
#include "libs/odrel/store.h"

namespace odrel {
namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kIdLifetime = 8 * kDay;

struct Batch {
  std::vector<GroupedChange> changes;
  bool flush = true;  // the commit waits for a flush of the store's own
  bool ok = false;
};

GroupedChange AddIdChange(IdRow row) {
  return [r = std::move(row)](Session& session, int64_t now) {
    return session.Run(Statement::kAddId,
                       {Value::Bytes(r.connection), Value::Bytes(r.key), Value::Bytes(r.text[0]),
                        Value::Bytes(r.text[1]), Value::Bytes(r.text[2]), Value::Bytes(r.text[3]),
                        Value::Int(now)});
  };
}

bool WriteInTransaction(Session& session, const std::vector<Batch*>& batches, int64_t now) {
  if (!session.Begin()) return false;
  for (const Batch* batch : batches) {
    for (const GroupedChange& change : batch->changes) {
      if (change(session, now) < 0) {
        session.Rollback();
        return false;
      }
    }
  }
  return session.Commit();
}

// One transaction for the batches; without a flush of its own only when
// none of them asks for one. The session is left flushing its commits.
bool WriteBatches(Session& session, const std::vector<Batch*>& batches, int64_t now) {
  bool flush = false;
  for (const Batch* batch : batches) flush = flush || batch->flush;
  if (flush) return WriteInTransaction(session, batches, now);
  session.SetCommitFlush(false);
  const bool ok = WriteInTransaction(session, batches, now);
  session.SetCommitFlush(true);
  return ok;
}

// The leader's commit of a group: all batches in one transaction; when that
// fails, each batch on its own, so one bad batch fails only its own caller.
bool CommitGroupOfBatches(const std::vector<Batch*>& batches) {
  Lease lease;
  if (!lease) return true;  // every batch keeps ok = false
  AgeOncePerDay(*lease);
  const int64_t now = Now();
  if (WriteBatches(*lease, batches, now)) {
    for (Batch* b : batches) b->ok = true;
  } else if (batches.size() > 1) {
    for (Batch* b : batches) b->ok = WriteBatches(*lease, {b}, now);
  }
  return true;
}

// One gathering per overlap a back end allows (SQLite 1, PostgreSQL more).
common::GroupCommit<Batch*>& Group() {
  static common::GroupCommit<Batch*> single(CommitGroupOfBatches, 1);
  static common::GroupCommit<Batch*> overlapping(CommitGroupOfBatches, kPostgresCommitOverlap);
  return TheBackend().CommitOverlap() > 1 ? overlapping : single;
}

// Where a commit waits for no flush (SQLite on tmpfs) the batch commits on
// its own under the connection's lock: a group would save only the
// transaction's few system calls, and its leader's hand-offs (waking every
// waiting thread, which then contend for the group's lock) cost more.
// Durable (as far as the file system is) on return either way.
bool CommitBatch(Batch& batch) {
  Backend& backend = TheBackend();
  if (backend.CommitsFlush()) {
    Group().Commit(&batch);
    return batch.ok;
  }
  Lease lease;
  if (!lease) return false;
  AgeOncePerDay(*lease);
  batch.ok = WriteBatches(*lease, {&batch}, Now());
  return batch.ok;
}

thread_local std::unique_ptr<Batch> t_batch;

int LocalDay(int64_t now) {
  time_t t = static_cast<time_t>(now);
  struct tm local;
  localtime_r(&t, &local);
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

}  // namespace

bool CommitGrouped(GroupedChange change, bool flush) {
  Batch batch;
  batch.changes.push_back(std::move(change));
  batch.flush = flush;
  return CommitBatch(batch);
}

bool AddMessageId(IdRow row) { return CommitGrouped(AddIdChange(std::move(row))); }

bool BeginIdBatch() {
  if (t_batch) return false;
  t_batch = std::make_unique<Batch>();
  return true;
}

bool InIdBatch() { return t_batch != nullptr; }

void QueueInIdBatch(IdRow row) { t_batch->changes.push_back(AddIdChange(std::move(row))); }

bool EndIdBatch(bool flush) {
  if (!t_batch) return false;
  std::unique_ptr<Batch> batch = std::move(t_batch);
  batch->flush = flush;
  if (batch->changes.empty()) return true;
  return CommitBatch(*batch);
}

int GetMessageId(const std::string& connection, const std::string& key, std::string text[4],
                 int64_t& added) {
  Lease lease;
  if (!lease) return -1;
  std::vector<Row> rows;
  if (lease->Run(Statement::kGetId, {Value::Bytes(connection), Value::Bytes(key),
                                     Value::Int(Now() - kIdLifetime)},
                 &rows) < 0) {
    return -1;
  }
  if (rows.empty() || rows[0].size() != 5) return 0;
  for (int i = 0; i < 4; ++i) text[i] = rows[0][i].bytes;
  added = rows[0][4].n;
  return 1;
}

void AgeOncePerDay(Session& session) {
  static std::mutex mutex;
  static int aged_day = 0;
  const int64_t now = Now();
  const int today = LocalDay(now);
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (aged_day == today) return;
    aged_day = today;
  }
  const int64_t mms_before = now - RetainDays() * kDay;
  session.Run(Statement::kAgeIds, {Value::Int(now - kIdLifetime)});
  session.Run(Statement::kLocalAge, {Value::Int(mms_before)});
  session.Run(Statement::kRemoteAge, {Value::Int(mms_before)});
}

}  // namespace odrel
