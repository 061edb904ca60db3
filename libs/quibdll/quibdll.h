// quibdll: the MMS user store both programs link: users (512-byte records
// keyed by phone number), their aliases (one name for one number) and the
// application-provider accounts (512-byte records keyed by account name).
//
// Files, in the private data directory (the data root):
// - QUIBUSERS.DAT: whole records, sorted by phone number without regard to
//   case; QUIBALIAS.DAT: 102-byte records of alias (51 bytes) and phone
//   number (51 bytes), sorted by alias; VASPUSERS.DAT: whole provider
//   records, sorted by account name without regard to case.
// Both are read whole under a shared lock, only when a regular file (a
// symbolic link is not followed) of at most 64 MB, else a store failure;
// and changed by pradlo's writer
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

#include "libs/pradlo/store_lookup.h"

namespace quibdll {

// A 512-byte store record with its field accessors (offsets in bytes; text
// fields NUL-terminated; numbers 32-bit little-endian).
struct StoreRecord {
  static constexpr size_t kSize = 512;
  uint8_t bytes[kSize] = {};

  std::string Text(size_t offset, size_t end) const;
  // Stores the text cut to end - offset - 1 bytes, the rest zero.
  void SetText(size_t offset, size_t end, std::string_view text);
  uint32_t U32(size_t offset) const;
  void SetU32(size_t offset, uint32_t value);
};

// The MMS user record.
struct MmsUserRecord : StoreRecord {
  static constexpr size_t kPhoneNumber = 0, kAlias = 51, kPassword = 102, kFullName = 153;
  static constexpr size_t kDailyLimit = 254, kMonthlyLimit = 258;
  static constexpr size_t kImsi = 262, kVersionMarker = 283, kVersion = 284;
  static constexpr size_t kMaxKey = 50;        // number, alias, password
  static constexpr size_t kMaxFullName = 100;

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
};

// The application-provider (VASP) account record. Flags are one byte,
// nonzero meaning set.
struct VaspAccountRecord : StoreRecord {
  static constexpr size_t kName = 0, kPassword = 51;
  static constexpr size_t kEnabled = 203;      // may submit over MM7
  static constexpr size_t kSmtpAccess = 204;   // may log in to the SMTP server
  static constexpr size_t kMm1Submit = 205;    // may submit over MM1 or EAIF
  static constexpr size_t kDailyLimit = 207, kMonthlyLimit = 211;  // 0: none
  static constexpr size_t kForceSender = 215;  // sender always replaced
  static constexpr size_t kDefaultSender = 216;
  static constexpr size_t kAllowedAddresses = 267;  // IsAddressAllowed list; empty: any

  std::string Name() const { return Text(kName, kPassword); }
  std::string Password() const { return Text(kPassword, kEnabled); }
  bool Enabled() const { return bytes[kEnabled] != 0; }
  bool SmtpAccess() const { return bytes[kSmtpAccess] != 0; }
  bool Mm1Submit() const { return bytes[kMm1Submit] != 0; }
  uint32_t DailyLimit() const { return U32(kDailyLimit); }
  uint32_t MonthlyLimit() const { return U32(kMonthlyLimit); }
  bool ForceSender() const { return bytes[kForceSender] != 0; }
  std::string DefaultSender() const { return Text(kDefaultSender, kAllowedAddresses); }
  std::string AllowedAddresses() const { return Text(kAllowedAddresses, kSize); }

  void SetName(std::string_view v) { SetText(kName, kPassword, v); }
  void SetPassword(std::string_view v) { SetText(kPassword, kEnabled, v); }
  void SetEnabled(bool on) { bytes[kEnabled] = on ? 1 : 0; }
  void SetSmtpAccess(bool on) { bytes[kSmtpAccess] = on ? 1 : 0; }
  void SetMm1Submit(bool on) { bytes[kMm1Submit] = on ? 1 : 0; }
  void SetDailyLimit(uint32_t v) { SetU32(kDailyLimit, v); }
  void SetMonthlyLimit(uint32_t v) { SetU32(kMonthlyLimit, v); }
  void SetForceSender(bool on) { bytes[kForceSender] = on ? 1 : 0; }
  void SetDefaultSender(std::string_view v) { SetText(kDefaultSender, kAllowedAddresses, v); }
  void SetAllowedAddresses(std::string_view v) { SetText(kAllowedAddresses, kSize, v); }
};

// True for a phone number or alias that can be a key and a path level:
// 1 to 50 bytes, no "/", "\", "..", control characters.
bool IsValidMmsUserKey(std::string_view key);

// What a look-up of the store answered (libs/pradlo/store_lookup.h).
using Lookup = pradlo::Lookup;
// What a sender refused for now because of a kFailed is told.
inline constexpr char kTryLaterText[] = "User store failure; try again later";

// The store: the SQL store of odrel when that library is bound (see
// common/runtime/odrel_api.h), else the files above. The same calls serve both.
//
// kFound and the record when a user has the number (any case).
Lookup QuibLookUpUser(std::string_view number, MmsUserRecord& out);
// kFound and the owner's number when the alias exists (any case).
Lookup QuibLookUpAlias(std::string_view alias, std::string& number);
// The user that name is the number of (any case), else the alias of, and
// its record. kFailed when a look-up it needed failed.
Lookup QuibLookUpUserOrAlias(std::string_view name, MmsUserRecord& out);
// As the look-ups above, found or not: a failed store reads as not found.
bool QuibFindUserRecord(std::string_view number, MmsUserRecord& out);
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
// The number of users; 0 also when the store cannot be read.
uint32_t QuibGetUserCount();
// The number of users into count: kFound when there are any, kNotFound
// for none, kFailed when the store could not be read (count then 0, which
// says nothing of the users).
Lookup QuibLookUpUserCount(uint32_t& count);

// Enumeration in a stable order (by number, without regard to case).
struct QuibUserFile;
QuibUserFile* QuibOpenUserFile();
bool QuibGetUserRecord(QuibUserFile* handle, uint32_t index, MmsUserRecord& out);
// After QuibGetUserRecord gave false: true when that was a failure of the
// store rather than the end of the users.
bool QuibUserFileFailed(const QuibUserFile* handle);
void QuibCloseUserFile(QuibUserFile* handle);

// Copies the users of the files into the SQL store once per data root (when
// odrel is bound; otherwise nothing to do). The first call of any function
// above in a process does this too, so a gateway that runs without the
// relay also sees the copied users. True when done (or not needed).
bool QuibMigrateUserDB();

// While one lives on a thread, QuibLookUpUser on that thread answers a
// number it was asked before in the scope as the store answered then (found,
// not found or failed), without asking the store again: an MM1 submission looks its
// sender up three times and its recipient twice. A change of the store
// through this thread (add, delete, alias) is seen at the next look-up;
// changes by others once the outermost scope has ended. Scopes nest; keep
// one to one request. VASPFindUserRecord keeps the provider records the same
// way: an MM7 request looks its provider up three times, the file checked
// at the first.
class UserRecordScope {
 public:
  UserRecordScope();
  ~UserRecordScope();
  UserRecordScope(const UserRecordScope&) = delete;
  UserRecordScope& operator=(const UserRecordScope&) = delete;
};

// The files alone, whatever is bound: the migration reads them through
// these, and so do tests of the file formats.
namespace files {
// As the look-ups above: kFailed when a file exists but cannot be read.
Lookup QuibLookUpUser(std::string_view number, MmsUserRecord& out);
Lookup QuibLookUpAlias(std::string_view alias, std::string& number);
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
Lookup QuibLookUpUserCount(uint32_t& count);

// kFound and the record when a provider account has the name (any case);
// kFailed when VASPUSERS.DAT exists but cannot be read (the failure is
// logged), so a caller can tell a provider it cannot judge now from one
// that does not exist.
Lookup VASPLookUpUser(std::string_view name, VaspAccountRecord& out);
// As VASPLookUpUser, found or not: a failed store reads as not found.
bool VASPFindUserRecord(std::string_view name, VaspAccountRecord& out);
// Stores the record under its name, replacing one of that name. False for
// an invalid name (IsValidMmsUserKey) or when the store cannot be written.
bool VASPAddUser(const VaspAccountRecord& record);
// False when there is no such account or the store cannot be written.
bool VASPDeleteUser(std::string_view name);

// Enumeration in a stable order (by number): a snapshot of the store.
struct QuibUserFile;
QuibUserFile* QuibOpenUserFile();
bool QuibGetUserRecord(QuibUserFile* handle, uint32_t index, MmsUserRecord& out);
void QuibCloseUserFile(QuibUserFile* handle);

// Every alias with its number, in the file's order; false when the file
// cannot be read.
bool QuibListAliases(std::vector<std::pair<std::string, std::string>>& out);
}  // namespace files

// Provider accounts stay in VASPUSERS.DAT whatever SQL store is bound.
using files::VASPAddUser;
using files::VASPDeleteUser;
using files::VASPFindUserRecord;
using files::VASPLookUpUser;

// The users' tree: [QUIB] QuibUsersDir of QUIB.INI, else QUIBUSERS/ in the
// program data directory; ends with "/". Not created here.
std::string QuibUsersRoot();
// The levels of a user's directory below the tree: the first 6 characters
// of the number padded with "X" to 6, the next 3 padded to 3, and the
// number ("X" when empty), each followed by "/". Each level is made one
// safe level (common::PathLevel: "/", "\", ":" as "-", dots-only names as
// dashes), so no number leaves the tree.
std::string QuibUserDirectoryLevels(std::string_view number);
// A user's directory: QuibUsersRoot() + QuibUserDirectoryLevels(number).
// Not created here.
std::string GetQuibUserDirectory(std::string_view number);
// The file of a user's day counts of year, in the user's directory:
// "<number>-<year>.QTA".
std::string QuibUserQuotaFile(std::string_view number, int year);

}  // namespace quibdll
