// MMS users: whole 512-byte records keyed by the folded number, with the
// folded alias (unique when not empty) beside them; the migration of
// quibdll's files into the store, and the put of a user copied from another
// store.
#include <algorithm>
#include <cstring>
#include <map>

#include "common/strings/log.h"
#include "libs/odrel/operations.h"
#include "libs/odrel/store.h"
#include "libs/pradlo/ini_text.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "platform/file.h"

namespace odrel {
namespace {

using quibdll::MmsUserRecord;

// Name of the marker file in the private data directory; while it exists, MigrateUsers returns
// true at once and the user files are not read again.
constexpr char kMarkerName[] = "QUIBUSERS.SQL";

// Copies at most kRecordSize bytes. A longer string is cut at kRecordSize, and a shorter one fills
// only its own length of the record.
MmsUserRecord ToRecord(const std::string& bytes) {
  MmsUserRecord r;
  std::memcpy(r.bytes, bytes.data(), std::min(bytes.size(), kRecordSize));
  return r;
}

// Always exactly kRecordSize bytes, embedded NULs included, so the store keeps the whole record as
// a blob.
std::string ToBytes(const MmsUserRecord& r) {
  return std::string(reinterpret_cast<const char*>(r.bytes), kRecordSize);
}

// A record read from the store: another machine's store is outside input.
bool CheckRecord(const Row& row, size_t column) {
  // The column must exist and its blob must be exactly kRecordSize bytes. A blob of any other size
  // is refused, not padded or cut, and the log line comes at most once a minute under "odrel".
  if (row.size() > column && row[column].bytes.size() == kRecordSize) return true;
  LogLimited("odrel", "A user record of the store is not %zu bytes; ignored", kRecordSize);
  return false;
}

// Takes the alias from every other user that holds it (the alias field of
// their records cleared), within the caller's transaction.
bool TakeAlias(Session& s, const std::string& alias, const std::string& number) {
  // kUserByAlias rows are (number, record). The caller's own row is skipped, so putting a user
  // again keeps its alias. Every other holder is rewritten through the upsert with a NULL alias
  // column and the alias cleared in its record. A false return leaves the rollback to the caller.
  std::vector<Row> rows;
  if (s.Run(Statement::kUserByAlias, {Value::Bytes(alias)}, &rows) < 0) return false;
  for (const Row& row : rows) {
    if (row.size() < 2 || row[0].bytes == number) continue;
    MmsUserRecord other = ToRecord(row[1].bytes);
    other.SetAlias("");
    if (s.Run(Statement::kUserUpsert,
              {Value::Bytes(row[0].bytes), Value::Null(), Value::Bytes(ToBytes(other))}) < 0) {
      return false;
    }
  }
  return true;
}

// kReplace overwrites an existing user. kKeep leaves it untouched. kKeepAndTellClash also leaves
// it, and logs when its stored record differs from the one offered.
enum class Existing { kReplace, kKeep, kKeepAndTellClash };

// Stores record in one transaction of s. 1 stored, 0 kept the existing user,
// -1. With alias_may_move false (the copies from the files and from another
// store) an alias another user holds is dropped from the copy instead, and
// logged under tag.
int PutIn(Session& s, const std::string& bytes, Existing existing, bool alias_may_move,
          const char* tag = "sqlQuibMigrateUserDB") {
  MmsUserRecord record = ToRecord(bytes);
  const std::string number = pradlo::FoldName(record.PhoneNumber());
  std::string alias = pradlo::FoldName(record.Alias());
  if (!s.Begin()) return -1;
  // Every error after Begin goes through this lambda, so no failing path leaves the transaction
  // open.
  auto fail = [&] {
    s.Rollback();
    return -1;
  };
  // When the number is already stored, the transaction is rolled back with nothing written and the
  // result is 0.
  if (existing != Existing::kReplace) {
    std::vector<Row> rows;
    if (s.Run(Statement::kUserGet, {Value::Bytes(number)}, &rows) < 0) return fail();
    if (!rows.empty()) {
      s.Rollback();
      // Only a well-formed stored record that differs byte for byte is logged, so running the same
      // copy again is quiet.
      if (existing == Existing::kKeepAndTellClash && CheckRecord(rows[0], 0) &&
          rows[0][0].bytes != bytes) {
        common::LogF(tag, "User %s is in the store already; the copy's record was not taken",
                     record.PhoneNumber().c_str());
      }
      return 0;
    }
  }
  // An empty alias skips all alias handling and is stored as NULL, so any number of users may have
  // none.
  if (!alias.empty()) {
    if (alias_may_move) {
      if (!TakeAlias(s, alias, number)) return fail();
    } else {
      std::vector<Row> rows;
      if (s.Run(Statement::kUserByAlias, {Value::Bytes(alias)}, &rows) < 0) return fail();
      if (!rows.empty() && rows[0][0].bytes != number) {
        common::LogF(tag, "Alias %s of user %s belongs to another user in the store; not copied",
                     record.Alias().c_str(), record.PhoneNumber().c_str());
        record.SetAlias("");
        alias.clear();
      }
    }
  }
  // The record is serialised after any alias drop, so the alias column and the record's alias
  // field agree.
  const std::string stored = ToBytes(record);
  if (s.Run(Statement::kUserUpsert,
            {Value::Bytes(number), alias.empty() ? Value::Null() : Value::Bytes(alias),
             Value::Bytes(stored)}) < 0) {
    return fail();
  }
  return s.Commit() ? 1 : -1;
}

// Without a session of this process's store the result is -1, and nothing is tried.
int Put(const std::string& bytes, Existing existing, bool alias_may_move) {
  Lease lease;
  if (!lease) return -1;
  return PutIn(*lease, bytes, existing, alias_may_move);
}

}  // namespace

// Runs in the caller's session on the copy's target. An existing user is kept, and an alias held
// by someone else is dropped, not moved.
int CopyUser(Session& to, const std::string& record, const char* tag) {
  return PutIn(to, record, Existing::kKeepAndTellClash, false, tag);
}

// Unlike the copies, this moves an alias away from any other user who holds it.
int PutUser(const std::string& record, PutMode mode) {
  return Put(record, mode == PutMode::kReplace ? Existing::kReplace : Existing::kKeep, true);
}

// Returns 1 and sets record, 0 when the number is absent, or -1 on no session, a failed run or a
// malformed record. In the last two cases record is left as it was.
int FindUser(const std::string& folded_number, std::string& record) {
  Lease lease;
  if (!lease) return -1;
  std::vector<Row> rows;
  if (lease->Run(Statement::kUserGet, {Value::Bytes(folded_number)}, &rows) < 0) return -1;
  if (rows.empty()) return 0;
  if (!CheckRecord(rows[0], 0)) return -1;
  record = rows[0][0].bytes;
  return 1;
}

// The number returned is read from the owner's record (PhoneNumber), not from the folded number
// column.
int FindAliasOwner(const std::string& folded_alias, std::string& number) {
  Lease lease;
  if (!lease) return -1;
  std::vector<Row> rows;
  if (lease->Run(Statement::kUserByAlias, {Value::Bytes(folded_alias)}, &rows) < 0) return -1;
  if (rows.empty()) return 0;
  if (!CheckRecord(rows[0], 1)) return -1;
  number = ToRecord(rows[0][1].bytes).PhoneNumber();
  return 1;
}

// Returns 1 when a row was deleted, 0 when none matched, or -1 on error.
int DeleteUser(const std::string& folded_number) {
  Lease lease;
  if (!lease) return -1;
  const int64_t changed = lease->Run(Statement::kUserDelete, {Value::Bytes(folded_number)});
  return changed < 0 ? -1 : changed > 0 ? 1 : 0;
}

int64_t CountUsers() {
  Lease lease;
  if (!lease) return -1;
  std::vector<Row> rows;
  if (lease->Run(Statement::kUserCount, {}, &rows) < 0 || rows.empty() || rows[0].empty()) return -1;
  return rows[0][0].n;
}

// The index is zero-based in number order: the count of smaller numbers. With users "100", "200"
// and "300", "300" gives 2. Presence is checked first, so an absent number gets kUnknownUser
// rather than the place it would take.
int64_t UserIndex(const std::string& folded_number) {
  Lease lease;
  if (!lease) return -1;
  std::vector<Row> rows;
  if (lease->Run(Statement::kUserGet, {Value::Bytes(folded_number)}, &rows) < 0) return -1;
  if (rows.empty()) return kUnknownUser;
  rows.clear();
  if (lease->Run(Statement::kUserCountBefore, {Value::Bytes(folded_number)}, &rows) < 0 ||
      rows.empty() || rows[0].empty()) {
    return -1;
  }
  return rows[0][0].n;
}

// With after, the page is the numbers strictly after it. Otherwise index is the offset, so index
// 10 with limit 5 gives the 11th to 15th users. A malformed record makes the call fail, and the
// rows before it stay in the outputs.
bool ListUsers(uint32_t index, const std::string* after, size_t limit,
               std::vector<std::string>& numbers, std::vector<std::string>& records) {
  numbers.clear();
  records.clear();
  Lease lease;
  if (!lease) return false;
  std::vector<Row> rows;
  const int64_t n = after != nullptr
                        ? lease->Run(Statement::kUserListAfter,
                                     {Value::Bytes(*after), Value::Int(static_cast<int64_t>(limit))}, &rows)
                        : lease->Run(Statement::kUserListFrom,
                                     {Value::Int(static_cast<int64_t>(limit)), Value::Int(index)}, &rows);
  if (n < 0) return false;
  for (const Row& row : rows) {
    if (!CheckRecord(row, 1)) return false;
    numbers.push_back(row[0].bytes);
    records.push_back(row[1].bytes);
  }
  return true;
}

bool MigrateUsers() {
  constexpr char kTag[] = "sqlQuibMigrateUserDB";
  const std::string marker = pradlo::GetPrivateDataDirectory() + kMarkerName;
  if (plat::FileExists(marker)) return true;
  // The files are read through quibdll's file store, never its routing.
  std::map<std::string, std::string> alias_of;  // folded number -> alias
  std::vector<std::pair<std::string, std::string>> aliases;
  if (!quibdll::files::QuibListAliases(aliases)) return false;
  // emplace keeps the first alias listed for a number when the list names it twice.
  for (const auto& [alias, number] : aliases) alias_of.emplace(pradlo::FoldName(number), alias);
  quibdll::files::QuibUserFile* file = quibdll::files::QuibOpenUserFile();
  if (file == nullptr) return false;
  bool ok = true;
  size_t copied = 0;
  MmsUserRecord record;
  // Reads records from index 0 until QuibGetUserRecord returns false. Users already in the store
  // are kept, so a run retried after a failure only adds the users still missing.
  for (uint32_t i = 0; quibdll::files::QuibGetUserRecord(file, i, record); ++i) {
    auto it = alias_of.find(pradlo::FoldName(record.PhoneNumber()));
    if (it != alias_of.end() && quibdll::IsValidMmsUserKey(it->second)) record.SetAlias(it->second);
    const int result = Put(ToBytes(record), Existing::kKeepAndTellClash, false);
    if (result < 0) ok = false;
    if (result > 0) ++copied;
  }
  quibdll::files::QuibCloseUserFile(file);
  // Without the marker, the next start runs the migration again.
  if (!ok) {
    common::LogF(kTag, "The users of the files were not all copied; tried again at the next start");
    return false;
  }
  if (!plat::WriteWholeFileAtomic(marker, "The users of QUIBUSERS.DAT were copied into " +
                                              TheBackendName() + "\n")) {
    common::LogF(kTag, "Error writing %s", marker.c_str());
    return false;
  }
  common::LogF(kTag, "%zu users copied from the files into the store", copied);
  return true;
}

}  // namespace odrel
