// The SMS account store: USERS.DAT in the data root, whole 512-byte records
// sorted by account name without regard to case. Both programs read it; the
// gateway's administration pages and provisioning interface change it.
// Changes follow locked_file.h: USERS.DAT.lock held exclusively while the
// store is read, changed and replaced atomically, so a crash leaves the old
// or the new store, never a torn one. Readers load it under a shared lock.
//
// One parsed copy is shared by the whole process and checked against the
// file's identity; an open handle holds a snapshot of it, brought up to date
// by SMSGetRecordCount and SMSFindUserRecord (not by SMSGetUserRecord, so
// that a walk by index is not shifted under the caller).
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>

#include "common/quota/account_quota.h"
#include "common/strings/log.h"
#include "common/strings/safe_text.h"
#include "libs/pradlo/ini_text.h"
#include "libs/pradlo/locked_file.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/file_identity.h"

namespace pradlo {

struct UserTable {
  std::string path;
  plat::FileIdentity identity;  // default (size -1) while the file is missing
  std::vector<SmsAccountRecord> records;
  std::vector<std::string> folded_names;  // parallel to records, sorted
};

struct SmsUserFile {
  bool write_access = false;
  std::shared_ptr<const UserTable> table;
};

namespace {

constexpr const char* kStoreName = "USERS.DAT";

std::mutex g_mutex;
std::shared_ptr<const UserTable> g_current;

std::string StorePath() { return GetPrivateDataDirectory() + kStoreName; }

std::shared_ptr<UserTable> BuildTable(const std::string& path, const plat::FileIdentity& identity,
                                      std::vector<SmsAccountRecord> records) {
  auto table = std::make_shared<UserTable>();
  table->path = path;
  table->identity = identity;
  std::stable_sort(records.begin(), records.end(),
                   [](const SmsAccountRecord& a, const SmsAccountRecord& b) {
                     return FoldName(a.UserName()) < FoldName(b.UserName());
                   });
  table->records = std::move(records);
  for (const SmsAccountRecord& r : table->records) table->folded_names.push_back(FoldName(r.UserName()));
  return table;
}

std::vector<SmsAccountRecord> ParseStore(const std::string& path, std::string_view data) {
  if (data.size() % SmsAccountRecord::kSize != 0) {
    common::LogF("SMSOpenUserFile", "%s ends with %zu bytes of a partial record; ignored",
                 path.c_str(), data.size() % SmsAccountRecord::kSize);
  }
  std::vector<SmsAccountRecord> records;
  for (size_t pos = 0; pos + SmsAccountRecord::kSize <= data.size(); pos += SmsAccountRecord::kSize) {
    SmsAccountRecord record;
    std::memcpy(record.bytes, data.data() + pos, SmsAccountRecord::kSize);
    std::string name = record.UserName();
    if (!IsValidAccountName(name)) {
      // Never written by us; a name like that must not reach a path.
      common::LogF("SMSOpenUserFile", "Skipped record %zu of %s: invalid account name",
                   pos / SmsAccountRecord::kSize, path.c_str());
      continue;
    }
    records.push_back(record);
  }
  return records;
}

// The store as it is now. When it cannot be read: the last copy loaded when
// allow_stale is set (readers), else null (a writer must not build on it).
std::shared_ptr<const UserTable> CurrentTable(bool allow_stale) {
  const std::string path = StorePath();
  plat::FileIdentity now;
  bool exists = plat::GetFileIdentity(path, now);
  std::shared_ptr<const UserTable> stale;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_current && g_current->path == path) {
      if (g_current->identity == now) return g_current;
      stale = g_current;
    }
  }
  std::shared_ptr<UserTable> table;
  std::string data;
  plat::FileIdentity read_identity;
  ReadOutcome outcome = exists ? ReadShared(path, data, read_identity, "SMSOpenUserFile")
                               : ReadOutcome::Missing;
  switch (outcome) {
    case ReadOutcome::Failed:
      return allow_stale ? stale : nullptr;
    case ReadOutcome::Missing:
      table = BuildTable(path, plat::FileIdentity(), {});
      break;
    case ReadOutcome::Ok:
      table = BuildTable(path, read_identity, ParseStore(path, data));
      break;
  }
  std::lock_guard<std::mutex> guard(g_mutex);
  g_current = table;
  return table;
}

void Refresh(SmsUserFile* handle) {
  std::shared_ptr<const UserTable> table = CurrentTable(true);
  if (table) handle->table = std::move(table);
}

// Index range of the records named folded.
std::pair<size_t, size_t> NameRange(const std::vector<std::string>& names,
                                    const std::string& folded) {
  auto range = std::equal_range(names.begin(), names.end(), folded);
  return {static_cast<size_t>(range.first - names.begin()),
          static_cast<size_t>(range.second - names.begin())};
}

// Read-change-write of the store under its writer lock. change edits the
// records and returns false to abandon the write (and the call).
bool ChangeStore(SmsUserFile* handle, const char* tag,
                 const std::function<bool(std::vector<SmsAccountRecord>&)>& change) {
  if (handle == nullptr) return false;
  if (!handle->write_access) {
    common::Log(tag, "The user store was opened for reading only");
    return false;
  }
  const std::string path = StorePath();
  WriterLock lock;
  if (!lock.Acquire(path, tag)) return false;
  std::shared_ptr<const UserTable> table = CurrentTable(false);
  if (!table) return false;
  std::vector<SmsAccountRecord> records = table->records;
  if (!change(records)) return false;
  std::string data;
  data.reserve(records.size() * SmsAccountRecord::kSize);
  for (const SmsAccountRecord& r : records) {
    data.append(reinterpret_cast<const char*>(r.bytes), SmsAccountRecord::kSize);
  }
  if (!plat::WriteWholeFileAtomic(path, data)) {
    common::LogF(tag, "Error %d from write %s", errno, path.c_str());
    return false;
  }
  plat::FileIdentity identity;
  plat::GetFileIdentity(path, identity);  // still ours: we hold the lock
  std::shared_ptr<const UserTable> updated = BuildTable(path, identity, std::move(records));
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_current = updated;
  }
  handle->table = std::move(updated);
  return true;
}

}  // namespace

SmsUserFile* SMSOpenUserFile(bool write_access) {
  std::shared_ptr<const UserTable> table = CurrentTable(true);
  if (!table) return nullptr;
  auto* handle = new SmsUserFile;
  handle->write_access = write_access;
  handle->table = std::move(table);
  return handle;
}

void SMSCloseUserFile(SmsUserFile* handle) { delete handle; }

uint32_t SMSGetRecordCount(SmsUserFile* handle) {
  if (handle == nullptr) return 0;
  Refresh(handle);
  return static_cast<uint32_t>(handle->table->records.size());
}

bool SMSGetUserRecord(SmsUserFile* handle, uint32_t index, SmsAccountRecord& out) {
  if (handle == nullptr || index >= handle->table->records.size()) return false;
  out = handle->table->records[index];
  return true;
}

bool SMSFindUserRecordOnce(std::string_view name, SmsAccountRecord& out) {
  SmsUserFile* users = SMSOpenUserFile(false);
  if (users == nullptr) return false;
  const bool found = SMSFindUserRecord(users, name, out);
  SMSCloseUserFile(users);
  return found;
}

void SMSAccountMessageLimits(std::string_view name, uint32_t& per_day, uint32_t& per_month) {
  common::ApplyRecordLimits(per_day, per_month, [name](uint32_t& day, uint32_t& month) {
    SmsAccountRecord record;
    if (!SMSFindUserRecordOnce(name, record)) return false;
    day = record.DailyLimit();
    month = record.MonthlyLimit();
    return true;
  });
}

bool SMSFindUserRecord(SmsUserFile* handle, std::string_view name, SmsAccountRecord& out) {
  if (handle == nullptr || name.empty()) return false;
  Refresh(handle);
  const UserTable& table = *handle->table;
  auto [first, last] = NameRange(table.folded_names, FoldName(name));
  if (first == last) return false;
  out = table.records[first];
  return true;
}

bool SMSAddUser(SmsUserFile* handle, const SmsAccountRecord& record) {
  std::string name = record.UserName();
  if (!IsValidAccountName(name)) {
    common::LogF("SMSAddUser", "Refused invalid account name \"%s\"",
                 common::PrintableText(name).c_str());
    return false;
  }
  std::string folded = FoldName(name);
  return ChangeStore(handle, "SMSAddUser", [&](std::vector<SmsAccountRecord>& records) {
    std::vector<std::string> names;
    for (const SmsAccountRecord& r : records) names.push_back(FoldName(r.UserName()));
    auto [first, last] = NameRange(names, folded);
    records.erase(records.begin() + static_cast<long>(first),
                  records.begin() + static_cast<long>(last));
    records.insert(records.begin() + static_cast<long>(first), record);
    return true;
  });
}

bool SMSDeleteUser(SmsUserFile* handle, std::string_view name) {
  std::string folded = FoldName(name);
  return ChangeStore(handle, "SMSDeleteUser", [&](std::vector<SmsAccountRecord>& records) {
    std::vector<std::string> names;
    for (const SmsAccountRecord& r : records) names.push_back(FoldName(r.UserName()));
    auto [first, last] = NameRange(names, folded);
    if (first == last) return false;
    records.erase(records.begin() + static_cast<long>(first),
                  records.begin() + static_cast<long>(last));
    return true;
  });
}

}  // namespace pradlo
