// quibdll: the MMS user store both programs link: users (512-byte records
// keyed by phone number) and their aliases (one name for one number).
//
// Files, in the private data directory (the data root):
// - QUIBUSERS.DAT: whole records, sorted by phone number without regard to
//   case; QUIBALIAS.DAT: 102-byte records of alias (51 bytes) and phone
//   number (51 bytes), sorted by alias.
// Both are read whole under a shared lock and changed by pradlo's writer
// scheme (libs/pradlo/locked_file.h): the sidecar lock held for the
// read-change-write, the file replaced atomically, so a crash leaves the old
// or the new store, never a torn one. Every call sees the files as they are
// now; all functions may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quibdll {

// The MMS user record (offsets in bytes; text fields NUL-terminated).
struct MmsUserRecord {
  static constexpr size_t kSize = 512;
  static constexpr size_t kPhoneNumber = 0, kAlias = 51, kPassword = 102, kFullName = 153;
  static constexpr size_t kDailyLimit = 254, kMonthlyLimit = 258;
  static constexpr size_t kImsi = 262, kVersionMarker = 283, kVersion = 284;
  static constexpr size_t kMaxKey = 50;        // number, alias, password
  static constexpr size_t kMaxFullName = 100;

  uint8_t bytes[kSize] = {};

  std::string PhoneNumber() const { return Text(kPhoneNumber, kAlias); }
  std::string Alias() const { return Text(kAlias, kPassword); }
  std::string Password() const { return Text(kPassword, kFullName); }
  std::string FullName() const { return Text(kFullName, kDailyLimit); }
  uint32_t DailyLimit() const { return U32(kDailyLimit); }
  uint32_t MonthlyLimit() const { return U32(kMonthlyLimit); }
  // Each stores the text cut to its field (callers check lengths first).
  void SetPhoneNumber(std::string_view v) { SetText(kPhoneNumber, kAlias, v); }
  void SetAlias(std::string_view v) { SetText(kAlias, kPassword, v); }
  void SetPassword(std::string_view v) { SetText(kPassword, kFullName, v); }
  void SetFullName(std::string_view v) { SetText(kFullName, kDailyLimit, v); }

  std::string Text(size_t offset, size_t end) const;
  void SetText(size_t offset, size_t end, std::string_view text);
  uint32_t U32(size_t offset) const;
  void SetU32(size_t offset, uint32_t value);
};

// True for a phone number or alias that can be a key and a path level:
// 1 to 50 bytes, no "/", "\", "..", control characters.
bool IsValidMmsUserKey(std::string_view key);

// The store: the SQL store of odrel when that library is bound (see
// common/odrel_api.h), else the files above. The same calls serve both.
//
// True and the record when a user has the number (any case).
bool QuibFindUserRecord(std::string_view number, MmsUserRecord& out);
// True and the owner's number when the alias exists (any case).
bool QuibFindAlias(std::string_view alias, std::string& number);
// Stores the record under its number, replacing one of that number. False
// for an invalid number or when the store cannot be written. In the SQL
// store the record's alias (when not empty) moves to this number with it.
bool QuibAddUser(const MmsUserRecord& record);
// Maps alias to number, replacing an earlier mapping of the alias.
bool QuibAddAlias(std::string_view alias, std::string_view number);
// False when there is no such user or the store cannot be written.
bool QuibDeleteUser(std::string_view number);
bool QuibDeleteAlias(std::string_view alias);
uint32_t QuibGetUserCount();

// Enumeration in a stable order (by number, without regard to case).
struct QuibUserFile;
QuibUserFile* QuibOpenUserFile();
bool QuibGetUserRecord(QuibUserFile* handle, uint32_t index, MmsUserRecord& out);
void QuibCloseUserFile(QuibUserFile* handle);

// Copies the users of the files into the SQL store once per data root (when
// odrel is bound; otherwise nothing to do). The first call of any function
// above in a process does this too, so a gateway that runs without the
// relay also sees the copied users. True when done (or not needed).
bool QuibMigrateUserDB();

// The files alone, whatever is bound: the migration reads them through
// these, and so do tests of the file formats.
namespace files {
// True and the record when a user has the number (any case).
bool QuibFindUserRecord(std::string_view number, MmsUserRecord& out);
// True and the owner's number when the alias exists (any case).
bool QuibFindAlias(std::string_view alias, std::string& number);
// Stores the record under its number, replacing one of that number. False
// for an invalid number or when the store cannot be written.
bool QuibAddUser(const MmsUserRecord& record);
// Maps alias to number, replacing an earlier mapping of the alias.
bool QuibAddAlias(std::string_view alias, std::string_view number);
// False when there is no such user or the store cannot be written.
bool QuibDeleteUser(std::string_view number);
bool QuibDeleteAlias(std::string_view alias);
uint32_t QuibGetUserCount();

// Enumeration in a stable order (by number): a snapshot of the store.
struct QuibUserFile;
QuibUserFile* QuibOpenUserFile();
bool QuibGetUserRecord(QuibUserFile* handle, uint32_t index, MmsUserRecord& out);
void QuibCloseUserFile(QuibUserFile* handle);

// Every alias with its number, in the file's order; false when the file
// cannot be read.
bool QuibListAliases(std::vector<std::pair<std::string, std::string>>& out);
}  // namespace files

// A user's directory: [QUIB] QuibUsersDir of QUIB.INI, else QUIBUSERS/ in
// the program data directory; then the first 6 characters of the number
// padded with "X" to 6, the next 3 padded to 3, and the number ("X" when
// empty), each followed by "/". Not created here.
std::string GetQuibUserDirectory(std::string_view number);

}  // namespace quibdll
