// The MMS user and alias files of quibdll; see quibdll.h.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "common/strings/log.h"
#include "libs/pradlo/ini_text.h"
#include "libs/pradlo/locked_file.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "libs/quibdll/user_scope.h"

#include "common/strings/safe_text.h"
#include "platform/file.h"

namespace quibdll {
namespace files {

// This is a copy of the valid user records taken when the file is opened. Enumeration reads from
// it, so changes made after opening are not seen through the handle.
struct QuibUserFile {
  std::vector<MmsUserRecord> records;
};

namespace {

// Each store is one flat file of fixed-size records, kept sorted by folded key.
constexpr char kUsersName[] = "QUIBUSERS.DAT";
constexpr char kAliasesName[] = "QUIBALIAS.DAT";
constexpr char kVaspUsersName[] = "VASPUSERS.DAT";
constexpr size_t kAliasSize = 102;  // alias 51, number 51

std::string UsersPath() { return pradlo::GetPrivateDataDirectory() + kUsersName; }
std::string AliasesPath() { return pradlo::GetPrivateDataDirectory() + kAliasesName; }
std::string VaspUsersPath() { return pradlo::GetPrivateDataDirectory() + kVaspUsersName; }

// The fixed records of a store file; false when it exists but cannot be read.
// identity, when given, receives that of the inode read (reset when missing).
bool ReadRecords(const std::string& path, size_t size, std::vector<std::string>& records,
                 const char* tag, plat::FileIdentity* read = nullptr) {
  // The list is cleared first so a missing or failed read leaves it empty. QuibLookUpUserCount
  // relies on that to report 0.
  records.clear();
  std::string data;
  plat::FileIdentity identity;
  // The identity is reset up front so a missing or unreadable file leaves a default one. It is set
  // from the read only on success.
  if (read != nullptr) *read = plat::FileIdentity();
  switch (pradlo::ReadShared(path, pradlo::kMaxRecordFileBytes, plat::Links::Refuse, data, identity,
                             tag)) {
    case pradlo::ReadOutcome::Missing:
      // A missing file is an empty store, not a failure.
      return true;
    case pradlo::ReadOutcome::Failed:
      return false;
    case pradlo::ReadOutcome::Ok:
      break;
  }
  // A trailing fragment is logged and dropped: 1030 bytes read as 512-byte records give two
  // records, and the last 6 bytes are ignored.
  if (data.size() % size != 0) {
    common::LogF(tag, "%s ends with %zu bytes of a partial record; ignored", path.c_str(), data.size() % size);
  }
  for (size_t pos = 0; pos + size <= data.size(); pos += size) records.push_back(data.substr(pos, size));
  if (read != nullptr) *read = identity;
  return true;
}

// The NUL-terminated text of a record at offset, at most width bytes.
std::string Field(const std::string& record, size_t offset, size_t width) {
  // substr clamps width to what is left. With no NUL, find gives npos and the whole width is kept.
  const std::string field = record.substr(offset, width);
  return field.substr(0, field.find('\0'));
}

// Every key lies in the first 51 bytes. An alias record holds its number in the next 51.
std::string AliasOf(const std::string& r) { return Field(r, 0, 51); }
std::string NumberOfAlias(const std::string& r) { return Field(r, 51, 51); }
std::string NumberOfUser(const std::string& r) { return Field(r, 0, 51); }
std::string NameOfVasp(const std::string& r) { return Field(r, 0, 51); }

// The 512-byte record of records whose key (at offset 0) is key, any case.
bool FindIn(const std::vector<std::string>& records, std::string_view key, StoreRecord& out) {
  // Both sides are folded, so keys match in any case. The first match wins and kSize bytes are
  // copied, so only files of kSize records are searched here.
  const std::string folded = pradlo::FoldName(key);
  for (const std::string& r : records) {
    if (pradlo::FoldName(Field(r, 0, 51)) == folded) {
      std::memcpy(out.bytes, r.data(), StoreRecord::kSize);
      return true;
    }
  }
  return false;
}

// The 512-byte record of the file at path whose key is key, any case.
Lookup FindRecord(const std::string& path, std::string_view key, StoreRecord& out, const char* tag) {
  std::vector<std::string> records;
  // An empty key is not found, and the file is not touched.
  if (key.empty()) return Lookup::kNotFound;
  if (!ReadRecords(path, StoreRecord::kSize, records, tag)) return Lookup::kFailed;
  return FindIn(records, key, out) ? Lookup::kFound : Lookup::kNotFound;
}

// VASPUSERS.DAT as last read, by the identity of the inode read: every MM7
// request looks its provider up two or three times (authentication, its
// limits for the quota check and the count), and the file changes only
// through the administration. Contents read while the file had just changed
// are not trusted (read again at the next look-up), as in the INI cache.
struct VaspUsersCache {
  std::mutex mutex;
  std::string path;
  plat::FileIdentity identity;
  // This is set when the read may have raced a change. Such contents are returned once but not
  // reused.
  bool racy = false;
  // The list is shared so a caller, or a scope, keeps the list it got while the cache is replaced.
  std::shared_ptr<const std::vector<std::string>> records;
};
// There is one cache for the process, guarded by its mutex.
VaspUsersCache g_vasp_users;

// The records of VASPUSERS.DAT at path; null when it exists but cannot be read.
std::shared_ptr<const std::vector<std::string>> VaspRecords(const std::string& path) {
  plat::FileIdentity now;
  // When no identity can be had, as for a missing file, the answer is an empty list and the cache
  // is left as it is.
  if (!plat::GetFileIdentity(path, now)) return std::make_shared<const std::vector<std::string>>();
  {
    std::lock_guard<std::mutex> guard(g_vasp_users.mutex);
    // The cached list is reused only for the same path and identity, and only when its read was
    // not racy.
    if (g_vasp_users.records != nullptr && g_vasp_users.path == path && g_vasp_users.identity == now &&
        !g_vasp_users.racy) {
      return g_vasp_users.records;
    }
  }
  // The file is read outside the lock. Two threads may both read it, and the result of the later
  // one to take the lock is kept.
  std::vector<std::string> records;
  plat::FileIdentity read;
  if (!ReadRecords(path, StoreRecord::kSize, records, "VASPFindUserRecord", &read)) return nullptr;
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(records));
  std::lock_guard<std::mutex> guard(g_vasp_users.mutex);
  g_vasp_users.path = path;
  // This stores the identity of the inode actually read, not the one taken before. A change
  // between the two is then caught at the next look-up.
  g_vasp_users.identity = read;
  g_vasp_users.racy = pradlo::ChangedTooRecentlyToTrust(read);
  g_vasp_users.records = shared;
  return shared;
}

// Read-change-write of one store file under its writer lock; key gives a
// record's key, and the records stay sorted by it. change returns false to
// abandon the write (and the call).
bool Change(const std::string& path, size_t size, const std::function<std::string(const std::string&)>& key,
            const std::function<bool(std::vector<std::string>&)>& change, const char* tag) {
  pradlo::WriterLock lock;
  // The writer lock is held across the read, the change and the write. Failing to take it fails
  // the call.
  if (!lock.Acquire(path, tag)) return false;
  std::vector<std::string> records;
  // An unreadable file is not rewritten. A missing one starts from an empty list.
  if (!ReadRecords(path, size, records, tag)) return false;
  // When change returns false, as a delete that found nothing does, the file is left untouched.
  if (!change(records)) return false;
  // stable_sort keeps records with equal folded keys in their earlier order.
  std::stable_sort(records.begin(), records.end(), [&](const std::string& a, const std::string& b) {
    return pradlo::FoldName(key(a)) < pradlo::FoldName(key(b));
  });
  // The size is checked after the change, so growth beyond kMaxRecordFileBytes is refused before
  // anything is written.
  if (records.size() * size > pradlo::kMaxRecordFileBytes) {
    common::LogF(tag, "%s would hold more than %llu bytes: not changed", path.c_str(),
                 static_cast<unsigned long long>(pradlo::kMaxRecordFileBytes));
    return false;
  }
  std::string data;
  for (const std::string& r : records) data += r;
  // The whole file is replaced by one write. On failure errno is logged and the call fails.
  if (!plat::WriteWholeFileAtomic(path, data)) {
    common::LogF(tag, "Error %d from write %s", errno, path.c_str());
    return false;
  }
  return true;
}

// Removes the records whose key equals name (any case); true when one was.
bool EraseKey(std::vector<std::string>& records, const std::function<std::string(const std::string&)>& key,
              std::string_view name) {
  const std::string folded = pradlo::FoldName(name);
  // remove_if drops every match, not only the first, and found tells whether any was removed.
  const auto end = std::remove_if(records.begin(), records.end(),
                                  [&](const std::string& r) { return pradlo::FoldName(key(r)) == folded; });
  const bool found = end != records.end();
  records.erase(end, records.end());
  return found;
}

// Stores a 512-byte record under its key (at offset 0), replacing one of
// that key; false for a key that cannot be one.
bool AddRecord(const std::string& path, const StoreRecord& record, const std::string& key, const char* tag) {
  // The key is checked before the lock is taken, so a refused key does not lead to any read or
  // write of the file.
  if (!IsValidMmsUserKey(key)) return false;
  // NumberOfUser reads the first 51 bytes, where provider names lie too, so one key function
  // serves both user and provider files.
  return Change(path, StoreRecord::kSize, NumberOfUser, [&](std::vector<std::string>& records) {
    // Erasing then appending gives replace-or-insert, and Change's sort moves the new record into
    // place.
    EraseKey(records, NumberOfUser, key);
    records.emplace_back(reinterpret_cast<const char*>(record.bytes), StoreRecord::kSize);
    return true;
  }, tag);
}

// This cuts the text to width and fills the rest with X: "1234" at width 6 gives "1234XX", and an
// empty text at width 3 gives "XXX".
std::string Padded(std::string_view text, size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, 'X');
  return out;
}

}  // namespace
}  // namespace files

// A range that is empty or runs past kSize gives an empty text. Otherwise the result is the bytes
// up to the first NUL or up to end.
std::string StoreRecord::Text(size_t offset, size_t end) const {
  if (offset >= end || end > kSize) return std::string();
  const char* start = reinterpret_cast<const char*>(bytes + offset);
  const void* nul = std::memchr(start, '\0', end - offset);
  return std::string(start, nul != nullptr ? static_cast<const char*>(nul) - start : end - offset);
}

void StoreRecord::SetText(size_t offset, size_t end, std::string_view text) {
  if (offset >= end || end > kSize) return;
  // At most end - offset - 1 bytes are copied, so the field always keeps a NUL: a 51-byte field
  // holds at most 50 characters.
  const size_t length = std::min(text.size(), end - offset - 1);
  std::memcpy(bytes + offset, text.data(), length);
  // The rest of the field is zeroed, so no bytes of an older, longer text remain.
  std::memset(bytes + offset + length, 0, end - offset - length);
}

// The value is read low byte first, so the bytes 04 03 02 01 read as 0x01020304. An offset whose
// four bytes would run past kSize gives 0.
uint32_t StoreRecord::U32(size_t offset) const {
  if (offset + 4 > kSize) return 0;
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// The low byte is written first, matching U32. An offset too close to the end is ignored.
void StoreRecord::SetU32(size_t offset, uint32_t value) {
  if (offset + 4 > kSize) return;
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool IsValidMmsUserKey(std::string_view key) { return pradlo::IsValidAccountName(key); }

namespace files {

Lookup QuibLookUpUser(std::string_view number, MmsUserRecord& out) {
  return FindRecord(UsersPath(), number, out, "QuibFindUserRecord");
}

bool QuibFindUserRecord(std::string_view number, MmsUserRecord& out) {
  return files::QuibLookUpUser(number, out) == Lookup::kFound;
}

Lookup VASPLookUpUser(std::string_view name, VaspAccountRecord& out) {
  // An empty name is not found, and neither the scope nor the file is consulted.
  if (name.empty()) return Lookup::kNotFound;
  // Within a UserRecordScope the file is checked at the first look-up only.
  scoped::State& scope = scoped::Current();
  // Outside a scope, or before the scope's first provider look-up, records starts null and the
  // cache or file is consulted.
  std::shared_ptr<const std::vector<std::string>> records =
      scope.depth > 0 ? scope.provider_records : nullptr;
  if (records == nullptr) {
    records = VaspRecords(VaspUsersPath());
    // A null result from a failed read, stored here, leaves the scope without a snapshot, so the
    // next look-up tries again.
    if (scope.depth > 0) scope.provider_records = records;
  }
  if (records == nullptr) return Lookup::kFailed;
  return FindIn(*records, name, out) ? Lookup::kFound : Lookup::kNotFound;
}

bool VASPFindUserRecord(std::string_view name, VaspAccountRecord& out) {
  return VASPLookUpUser(name, out) == Lookup::kFound;
}

bool VASPAddUser(const VaspAccountRecord& record) {
  // This drops this thread's scoped users and provider snapshot before writing, so a later look-up
  // in a scope reads the change.
  scoped::Forget();
  return AddRecord(VaspUsersPath(), record, record.Name(), "VASPAddUser");
}

bool VASPDeleteUser(std::string_view name) {
  scoped::Forget();
  return Change(VaspUsersPath(), StoreRecord::kSize, NameOfVasp, [&](std::vector<std::string>& records) {
    return EraseKey(records, NameOfVasp, name);
  }, "VASPDeleteUser");
}

Lookup QuibLookUpAlias(std::string_view alias, std::string& number) {
  std::vector<std::string> records;
  if (alias.empty()) return Lookup::kNotFound;
  // The number comes from the first 102-byte alias record whose folded alias matches.
  if (!ReadRecords(AliasesPath(), kAliasSize, records, "QuibFindAlias")) return Lookup::kFailed;
  const std::string folded = pradlo::FoldName(alias);
  for (const std::string& r : records) {
    if (pradlo::FoldName(AliasOf(r)) == folded) {
      number = NumberOfAlias(r);
      return Lookup::kFound;
    }
  }
  return Lookup::kNotFound;
}

bool QuibFindAlias(std::string_view alias, std::string& number) {
  return files::QuibLookUpAlias(alias, number) == Lookup::kFound;
}

bool QuibAddUser(const MmsUserRecord& record) {
  return AddRecord(UsersPath(), record, record.PhoneNumber(), "QuibAddUser");
}

bool QuibAddAlias(std::string_view alias, std::string_view number) {
  // Both keys are checked before the lock is taken. Each record holds the alias at offset 0 and
  // the number at 51, with NUL bytes elsewhere.
  if (!IsValidMmsUserKey(alias) || !IsValidMmsUserKey(number)) return false;
  return Change(AliasesPath(), kAliasSize, AliasOf, [&](std::vector<std::string>& records) {
    EraseKey(records, AliasOf, alias);
    std::string r(kAliasSize, '\0');
    r.replace(0, alias.size(), alias);
    r.replace(51, number.size(), number);
    records.push_back(std::move(r));
    return true;
  }, "QuibAddAlias");
}

bool QuibDeleteUser(std::string_view number) {
  return Change(UsersPath(), MmsUserRecord::kSize, NumberOfUser, [&](std::vector<std::string>& records) {
    return EraseKey(records, NumberOfUser, number);
  }, "QuibDeleteUser");
}

bool QuibDeleteAlias(std::string_view alias) {
  return Change(AliasesPath(), kAliasSize, AliasOf, [&](std::vector<std::string>& records) {
    return EraseKey(records, AliasOf, alias);
  }, "QuibDeleteAlias");
}

// A failed read counts as 0 users. QuibLookUpUserCount tells the two cases apart.
uint32_t QuibGetUserCount() {
  uint32_t count = 0;
  files::QuibLookUpUserCount(count);
  return count;
}

Lookup QuibLookUpUserCount(uint32_t& count) {
  std::vector<std::string> records;
  // count is set even on failure, where it is 0 because ReadRecords clears the list.
  const bool read = ReadRecords(UsersPath(), MmsUserRecord::kSize, records, "QuibGetUserCount");
  count = static_cast<uint32_t>(records.size());
  if (!read) return Lookup::kFailed;
  return count > 0 ? Lookup::kFound : Lookup::kNotFound;
}

// The file is read once. Records whose number is not a valid key are skipped, so indexes count
// valid records only.
QuibUserFile* QuibOpenUserFile() {
  std::vector<std::string> records;
  if (!ReadRecords(UsersPath(), MmsUserRecord::kSize, records, "QuibOpenUserFile")) return nullptr;
  auto* handle = new QuibUserFile;
  for (const std::string& r : records) {
    MmsUserRecord record;
    std::memcpy(record.bytes, r.data(), MmsUserRecord::kSize);
    if (IsValidMmsUserKey(record.PhoneNumber())) handle->records.push_back(record);
  }
  return handle;
}

// An index at or past the end returns false, which ends an enumeration loop.
bool QuibGetUserRecord(QuibUserFile* handle, uint32_t index, MmsUserRecord& out) {
  if (handle == nullptr || index >= handle->records.size()) return false;
  out = handle->records[index];
  return true;
}

void QuibCloseUserFile(QuibUserFile* handle) { delete handle; }

// This yields pairs of alias and number in file order. On a failed read, out stays empty and the
// call returns false.
bool QuibListAliases(std::vector<std::pair<std::string, std::string>>& out) {
  out.clear();
  std::vector<std::string> records;
  if (!ReadRecords(AliasesPath(), kAliasSize, records, "QuibListAliases")) return false;
  for (const std::string& r : records) out.emplace_back(AliasOf(r), NumberOfAlias(r));
  return true;
}

}  // namespace files

// The root is the QuibUsersDir setting, given a trailing slash if it lacks one. Without that
// setting it is QUIBUSERS/ under the program data directory.
std::string QuibUsersRoot() {
  std::string dir = pradlo::QuibIniGetProfileString("QUIB", "QuibUsersDir");
  if (dir.empty()) return pradlo::GetProgramDataDirectory() + "QUIBUSERS/";
  if (dir.back() != '/') dir += '/';
  return dir;
}

// The three levels come from a path-safe form of the number: its first six characters padded with
// X to six, the next three padded to three, and then the whole form, or X when that form is empty.
std::string QuibUserDirectoryLevels(std::string_view number) {
  const std::string safe = common::PathLevel(number, true);
  const std::string first = files::Padded(std::string_view(safe).substr(0, 6), 6);
  const std::string second = files::Padded(safe.size() > 6 ? std::string_view(safe).substr(6, 3) : std::string_view(), 3);
  // A first level cut out of a longer name may itself be dots only.
  return common::PathLevel(first, true) + "/" + common::PathLevel(second, true) + "/" +
         (safe.empty() ? std::string("X") : safe) + "/";
}

std::string GetQuibUserDirectory(std::string_view number) {
  return QuibUsersRoot() + QuibUserDirectoryLevels(number);
}

// The quota file of a year is named in the user's directory by the number as given, a dash, the
// year and .QTA.
std::string QuibUserQuotaFile(std::string_view number, int year) {
  return GetQuibUserDirectory(number) + std::string(number) + "-" + std::to_string(year) + ".QTA";
}

}  // namespace quibdll
