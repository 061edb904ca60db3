// The SMS account store: USERS.DAT in the data root, whole 512-byte records
// sorted by account name without regard to case. Both programs read it; the
// gateway's administration pages and provisioning interface change it.
// Changes follow locked_file.h: USERS.DAT.lock held exclusively while the
// store is read, changed and replaced atomically, so a crash leaves the old
// or the new store, never a torn one. Readers load it under a shared lock.
// Only a regular file within kMaxRecordFileBytes is read: a directory, a
// symbolic link (to /dev/zero, say), a FIFO or a file past the bound is a
// store that cannot be read, a store failure to every look-up until the
// file is whole again.
//
// A store cut short, or holding a record no writer of ours made, is damaged:
// the accounts it lost may be any, so a look-up of a name not among its
// whole records is a store failure, not "no such account", and no change
// is built on it (the rewrite would drop the rest for good). It is logged
// once per version of the file.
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
  bool damaged = false;                    // cut short, or junk records skipped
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
                                      std::vector<SmsAccountRecord> records, bool damaged = false) {
  auto table = std::make_shared<UserTable>();
  table->path = path;
  table->identity = identity;
  table->damaged = damaged;
  std::stable_sort(records.begin(), records.end(),
                   [](const SmsAccountRecord& a, const SmsAccountRecord& b) {
                     return FoldName(a.UserName()) < FoldName(b.UserName());
                   });
  table->records = std::move(records);
  for (const SmsAccountRecord& r : table->records) table->folded_names.push_back(FoldName(r.UserName()));
  return table;
}

// The whole records with valid names; damaged set when the data ends in a
// partial record or holds records with invalid names (logged, once).
std::vector<SmsAccountRecord> ParseStore(const std::string& path, std::string_view data, bool& damaged) {
  std::vector<SmsAccountRecord> records;
  size_t skipped = 0;
  for (size_t pos = 0; pos + SmsAccountRecord::kSize <= data.size(); pos += SmsAccountRecord::kSize) {
    SmsAccountRecord record;
    std::memcpy(record.bytes, data.data() + pos, SmsAccountRecord::kSize);
    // Never written by us; a name like that must not reach a path.
    if (!IsValidAccountName(record.UserName())) {
      ++skipped;
      continue;
    }
    records.push_back(record);
  }
  const size_t partial = data.size() % SmsAccountRecord::kSize;
  damaged = partial != 0 || skipped != 0;
  if (damaged) {
    common::LogF("SMSOpenUserFile",
                 "Account store %s is damaged (%zu records with invalid names, %zu bytes of a partial "
                 "record): accounts not among its whole records answer a store failure",
                 path.c_str(), skipped, partial);
  }
  return records;
}

// The store as it is now; null when it cannot be read (not a regular file,
// too large, a read error): what it holds now is unknown, so no copy read
// before may answer for it, least of all the empty store of a moment when
// the file was missing.
std::shared_ptr<const UserTable> CurrentTable() {
  const std::string path = StorePath();
  plat::FileIdentity now;
  bool exists = plat::GetFileIdentity(path, now);
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_current && g_current->path == path && g_current->identity == now) return g_current;
  }
  std::shared_ptr<UserTable> table;
  std::string data;
  plat::FileIdentity read_identity;
  ReadOutcome outcome =
      exists ? ReadShared(path, kMaxRecordFileBytes, plat::Links::Refuse, data, read_identity,
                          "SMSOpenUserFile")
             : ReadOutcome::Missing;
  switch (outcome) {
    case ReadOutcome::Failed:
      return nullptr;
    case ReadOutcome::Missing:
      table = BuildTable(path, plat::FileIdentity(), {});
      break;
    case ReadOutcome::Ok: {
      bool damaged = false;
      std::vector<SmsAccountRecord> records = ParseStore(path, data, damaged);
      table = BuildTable(path, read_identity, std::move(records), damaged);
      break;
    }
  }
  std::lock_guard<std::mutex> guard(g_mutex);
  g_current = table;
  return table;
}

// An open handle keeps its snapshot while the store cannot be read, so that
// a walk by index goes on over what it began with.
void Refresh(SmsUserFile* handle) {
  std::shared_ptr<const UserTable> table = CurrentTable();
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
  std::shared_ptr<const UserTable> table = CurrentTable();
  if (!table) return false;
  if (table->damaged) {
    common::LogF(tag, "Account store %s is damaged: not changed", path.c_str());
    return false;
  }
  std::vector<SmsAccountRecord> records = table->records;
  if (!change(records)) return false;
  if (records.size() * SmsAccountRecord::kSize > kMaxRecordFileBytes) {
    common::LogF(tag, "Account store %s would hold more than %llu bytes: not changed", path.c_str(),
                 static_cast<unsigned long long>(kMaxRecordFileBytes));
    return false;
  }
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
  std::shared_ptr<const UserTable> table = CurrentTable();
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
  return SMSLookUpUserOnce(name, out) == Lookup::kFound;
}

Lookup SMSLookUpUserOnce(std::string_view name, SmsAccountRecord& out) {
  SmsUserFile* users = SMSOpenUserFile(false);
  const Lookup found = SMSLookUpUser(users, name, out);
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
  return handle != nullptr && SMSLookUpUser(handle, name, out) == Lookup::kFound;
}

Lookup SMSLookUpUser(SmsUserFile* handle, std::string_view name, SmsAccountRecord& out) {
  if (handle == nullptr) return Lookup::kFailed;
  if (name.empty()) return Lookup::kNotFound;
  Refresh(handle);
  const UserTable& table = *handle->table;
  auto [first, last] = NameRange(table.folded_names, FoldName(name));
  if (first != last) {
    out = table.records[first];
    return Lookup::kFound;
  }
  return table.damaged ? Lookup::kFailed : Lookup::kNotFound;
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
