// The copy of one store into another, table by table in key order, a page
// of rows at a time: each page read from the source is put into the target
// in one transaction of its own (a user in one each), so a copy that stops
// keeps what it did and the next run goes on over it.
#include "libs/odrel/store_copy.h"

#include <cstring>

#include "common/strings/log.h"
#include "common/strings/safe_text.h"
#include "libs/odrel/operations.h"
#include "libs/odrel/store.h"
#include "libs/quibdll/quibdll.h"

namespace odrel {
namespace {

constexpr int64_t kPageRows = 500;

// A table of rows that carry the time they were added, as the page
// statement reads them: the key's columns first, `added` last.
struct RowTable {
  const char* name;
  Statement page;
  Statement put;
  size_t keys;
  size_t columns;
};

constexpr RowTable kRowTables[] = {
    {"message_ids", Statement::kIdPage, Statement::kIdCopy, 2, 7},
    {"mms_local_ids", Statement::kLocalPage, Statement::kLocalCopy, 1, 4},
    {"mms_remote_ids", Statement::kRemotePage, Statement::kRemoteCopy, 1, 3},
    {"short_links", Statement::kLinkPage, Statement::kLinkCopy, 1, 3},
};

Value BytesOf(const Cell& cell) { return cell.null ? Value::Null() : Value::Bytes(cell.bytes); }

// A source's row as its table's page reads it: the right count of columns
// and a key without NULLs. The source is outside input too.
bool WellFormed(const RowTable& table, const Row& row) {
  if (row.size() != table.columns) return false;
  for (size_t i = 0; i < table.keys; ++i) {
    if (row[i].null) return false;
  }
  return true;
}

class Copier {
 public:
  Copier(Session& from, Session& to, std::vector<TableCopyCount>& counts, const char* tag)
      : from_(from), to_(to), counts_(counts), tag_(tag) {}

  CopyResult Users() {
    TableCopyCount& count = Count("mms_users");
    std::string after;  // numbers are never empty
    for (;;) {
      std::vector<Row> rows;
      if (from_.Run(Statement::kUserListAfter, {Value::Bytes(after), Value::Int(kPageRows)}, &rows) < 0) {
        return CopyResult::kSourceFailed;
      }
      for (const Row& row : rows) {
        if (row.size() != 2 || row[0].null) return Malformed("mms_users");
        after = row[0].bytes;
        const std::string& record = row[1].bytes;
        quibdll::MmsUserRecord user;
        if (record.size() == kRecordSize) std::memcpy(user.bytes, record.data(), kRecordSize);
        if (record.size() != kRecordSize || !quibdll::IsValidMmsUserKey(user.PhoneNumber())) {
          common::LogF(tag_, "User record %s of the source is not a valid record; not copied",
                       common::PrintableText(after).c_str());
          continue;
        }
        const int put = CopyUser(to_, record, tag_);
        if (put < 0) return CopyResult::kTargetFailed;
        ++(put > 0 ? count.copied : count.kept);
      }
      if (rows.size() < static_cast<size_t>(kPageRows)) return CopyResult::kDone;
    }
  }

  CopyResult Rows(const RowTable& table) {
    TableCopyCount& count = Count(table.name);
    std::string after[2];  // the empty key is before every key
    for (;;) {
      std::vector<Row> rows;
      const int64_t read =
          table.keys == 2
              ? from_.Run(table.page,
                          {Value::Bytes(after[0]), Value::Bytes(after[1]), Value::Int(kPageRows)}, &rows)
              : from_.Run(table.page, {Value::Bytes(after[0]), Value::Int(kPageRows)}, &rows);
      if (read < 0) return CopyResult::kSourceFailed;
      if (rows.empty()) return CopyResult::kDone;
      if (!to_.Begin()) return CopyResult::kTargetFailed;
      uint64_t copied = 0, kept = 0;
      for (const Row& row : rows) {
        if (!WellFormed(table, row)) {
          to_.Rollback();
          return Malformed(table.name);
        }
        const int64_t put = Put(table, row);
        if (put < 0) {
          to_.Rollback();
          return CopyResult::kTargetFailed;
        }
        ++(put > 0 ? copied : kept);
      }
      if (!to_.Commit()) return CopyResult::kTargetFailed;
      count.copied += copied;
      count.kept += kept;
      for (size_t i = 0; i < table.keys; ++i) after[i] = rows.back()[i].bytes;
      if (rows.size() < static_cast<size_t>(kPageRows)) return CopyResult::kDone;
    }
  }

 private:
  TableCopyCount& Count(const char* table) {
    counts_.push_back({table, 0, 0});
    return counts_.back();
  }

  CopyResult Malformed(const char* table) {
    common::LogF(tag_, "A row of %s in the source is not as the store writes it", table);
    return CopyResult::kSourceFailed;
  }

  // The changed rows of the put (0: the target's row kept), -1 on an error.
  int64_t Put(const RowTable& table, const Row& r) {
    const Value added = Value::Int(r.back().n);
    switch (table.put) {
      case Statement::kIdCopy:
        return to_.Run(table.put, {BytesOf(r[0]), BytesOf(r[1]), BytesOf(r[2]), BytesOf(r[3]),
                                   BytesOf(r[4]), BytesOf(r[5]), added});
      case Statement::kLocalCopy:
        return to_.Run(table.put, {BytesOf(r[0]), BytesOf(r[1]), BytesOf(r[2]), added});
      case Statement::kLinkCopy: {
        const int64_t put = to_.Run(table.put, {BytesOf(r[0]), BytesOf(r[1]), added});
        if (put == 0) TellLinkClash(r[0].bytes, r[1].bytes);
        return put;
      }
      default:
        return to_.Run(table.put, {BytesOf(r[0]), BytesOf(r[1]), added});
    }
  }

  // A code is never taken from the link that has it: one that leads
  // elsewhere in the target is named, since the source's link is lost.
  void TellLinkClash(const std::string& code, const std::string& path) {
    std::vector<Row> rows;
    if (to_.Run(Statement::kLinkGet, {Value::Bytes(code)}, &rows) < 0 || rows.empty() ||
        rows[0].empty() || rows[0][0].bytes == path) {
      return;
    }
    common::LogF(tag_, "Short link %s leads elsewhere in the store; the source's link was not copied",
                 common::PrintableText(code).c_str());
  }

  Session& from_;
  Session& to_;
  std::vector<TableCopyCount>& counts_;
  const char* tag_;
};

}  // namespace

CopyResult CopyStore(Backend& from, Backend& to, std::vector<TableCopyCount>& counts,
                     const char* tag) {
  counts.clear();
  Lease source(from);
  if (!source) return CopyResult::kSourceFailed;
  Lease target(to);
  if (!target) return CopyResult::kTargetUnreachable;
  Copier copier(*source, *target, counts, tag);
  CopyResult result = copier.Users();
  for (const RowTable& table : kRowTables) {
    if (result != CopyResult::kDone) break;
    result = copier.Rows(table);
  }
  return result;
}

}  // namespace odrel
