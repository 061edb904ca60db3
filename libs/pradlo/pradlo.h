// pradlo: the configuration and user library both programs link.
//
// INI access with the semantics of Windows profile files (sections and keys
// match without regard to case; every call sees the current file, through a
// cache checked against the file's inode, size and mtime), the data
// directories, the SMS account store, the SMSC message-id store and named
// events.
//
// Files, all under the data root and shared by both programs:
// - ORVIK.INI, QUIB.INI, SHARED.INI and any INI file given by path: read under
//   a shared lock on the file; written under the exclusive lock of the
//   sidecar "<file>.lock" (there only while a write is under way) and
//   replaced atomically (temporary file + rename). Every program that writes
//   these files must go through pradlo.
// - USERS.DAT: the account store, the same scheme.
// - MSGID/<yyyymmdd>.DB: the SMSC message-id store, one SQLite database per
//   local day in WAL mode, seven days kept.
// All functions may be called from any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/pradlo/ini_text.h"
#include "libs/pradlo/store_lookup.h"
#include "platform/thread.h"

namespace pradlo {

// ---- INI files -------------------------------------------------------------

// The program's INI files, set once at start (until then ORVIK.INI and
// QUIB.INI in the data root). Setting does not create the file.
void SMSIniSetFilename(const std::string& path);
void QuibIniSetFilename(const std::string& path);
const std::string& SMSIniFilename();
const std::string& QuibIniFilename();

// The value of key in section, or def when the section or key is missing.
// Section and key names match without regard to case; only the first section
// of a name is searched and the first key in it wins. Values run to the end
// of the line, surrounding blanks removed; one pair of surrounding double
// quotes is removed as Windows does. Lines starting with ';' are comments.
// A missing file reads as empty.
std::string SMSIniGetProfileString(std::string_view section, std::string_view key,
                                   std::string_view def = "");
std::string QuibIniGetProfileString(std::string_view section, std::string_view key,
                                    std::string_view def = "");
// The shared settings file SHARED.INI in the data root.
std::string SharedVolumeIniGetProfileString(std::string_view section,
                                            std::string_view key,
                                            std::string_view def = "");

// While one lives on a thread, the reads of that thread see ORVIK.INI,
// QUIB.INI and SHARED.INI as they were at their first read in the scope: one
// request (an MM1 submission reads a dozen keys of QUIB.INI on its way to
// the store) sees one version of the settings, checked once, not at every
// key. The VASP.INI files of providers and routes (any path whose file is
// VASP.INI, up to four a scope) are kept the same way: an MM7 request reads
// its provider's a dozen times. Other INI files (status sidecars and the
// like) are read as always. A change this thread makes
// through pradlo is seen at its next read; changes by others are seen once
// the outermost scope has ended. Scopes nest; keep one to one request.
class ConfigReadScope {
 public:
  ConfigReadScope();
  ~ConfigReadScope();
  ConfigReadScope(const ConfigReadScope&) = delete;
  ConfigReadScope& operator=(const ConfigReadScope&) = delete;
};

// The outermost ConfigReadScope living on this thread: a number no other
// scope of the process had; 0 when none lives. For a caller that keeps what
// it learnt during one request.
uint64_t ConfigReadScopeId();

// A token of path's contents as this thread's reads see them now (within a
// ConfigReadScope, as the scope keeps them, without looking at the file):
// the same token, the same contents. For a caller that derives something
// from a file and keeps it while the file is unchanged; a new token may
// also come for unchanged contents (the file read again).
std::shared_ptr<const void> IniFileVersion(const std::string& path);

// Any INI file by path (VASP.INI, sidecars, UAPROF.INI ...).
std::string IniGetString(const std::string& path, std::string_view section,
                         std::string_view key, std::string_view def = "");
// All "key=value" pairs of a section in file order (empty when missing).
std::vector<std::pair<std::string, std::string>> IniGetSection(
    const std::string& path, std::string_view section);
// The section names of a file in file order (empty when missing).
std::vector<std::string> IniGetSectionNames(const std::string& path);
// Sets one key, creating the section or file (and its directory) as needed.
// Written atomically (temporary file and rename) under the exclusive lock both
// programs use; other lines, comments and their order are kept, a new key
// goes after the last key of its section, a new section at the end. Refuses
// (false, file untouched) a section, key or value with CR, LF or NUL, an
// empty section or key, or a key with '=' or starting with ';' or '['.
bool IniWriteString(const std::string& path, std::string_view section,
                    std::string_view key, std::string_view value);
// Removes the key (every line of it in the first section of that name);
// false only on a write failure.
bool IniDeleteKey(const std::string& path, std::string_view section,
                  std::string_view key);
// Sets each (section, key, value) whose key is missing or empty, in one
// locked edit (one atomic replacement of the file, one flush); keys that
// hold a value keep it. Refuses (false, file untouched) what IniWriteString
// refuses; false on a write failure.
bool IniAddMissingValues(const std::string& path, const std::vector<IniEntry>& entries);
// Replaces a whole section's contents (lines "key=value"), comments in it
// included; refuses what IniWriteString refuses.
bool IniWriteSection(const std::string& path, std::string_view section,
                     const std::vector<std::pair<std::string, std::string>>& items);

// One compare-and-set of a key under the writer lock: when the key exists
// and its value differs from value (without regard to case), it is set to
// value. Two callers racing to make the same change see Changed only once.
// Missing when the file, section or key is not there (nothing written);
// Failed on a refused value or a write failure.
enum class IniSwapOutcome { Changed, AlreadySet, Missing, Failed };
IniSwapOutcome IniSetExistingValue(const std::string& path, std::string_view section,
                                   std::string_view key, std::string_view value);

// True for values that begin with "Y", "y" or "1", or equal "TRUE" or "On"
// without regard to case.
bool IniValueIsTrue(std::string_view value);

// ---- Directories (each ends with '/') --------------------------------------

// [WAPPPG] URL of QUIB.INI (at most 149 characters, else empty): the relay's
// push proxy gateway. Read on the first call and kept for the life of the
// process; safe from any thread.
const std::string& GetWapPpgUrl();
// The handset address of recipient (a "/TYPE=" suffix ignored) in
// [IPNotify] of QUIB.INI, at most 249 characters, read at each call. True
// when there is one; *address (may be null) gets it.
bool GetIpNotifyUrl(std::string_view recipient, std::string* address);

std::string GetProgramDataDirectory();
std::string GetPrivateDataDirectory();
std::string GetRealProgramDirectory();
std::string GetLogDirectory();
std::string GetDebugLogDirectory();
std::string GetQuibLogDirectory();
std::string GetQuibDebugLogDirectory();
// [QUIB] VASPConfigDir of QUIB.INI with "/" appended, else the program data
// directory: the relay's VASPIN/ and VASPOUT/ lie below it. Read at each
// call; both programs list the relay's routes there.
std::string GetVaspConfigDir();

// ---- SMS accounts ----------------------------------------------------------

// The 512-byte account record. Field offsets are fixed; text fields are
// NUL-terminated within the space up to the next field.
struct SmsAccountRecord {
  static constexpr size_t kSize = 512;
  static constexpr size_t kUserName = 0, kPassword = 51, kFullName = 102;
  static constexpr size_t kWebLoginDisabled = 203, kSmppLogin = 204, kSmtpLogin = 205;
  static constexpr size_t kDailyLimit = 206, kMonthlyLimit = 210;
  static constexpr size_t kAllowedAddresses = 225, kForcedSenders = 276;
  static constexpr size_t kThrottleSpeed = 409, kWebMenuRights = 419;

  uint8_t bytes[kSize] = {};

  std::string Text(size_t offset, size_t end) const;
  // Stores text cut to fit (end - offset - 1 bytes) and NUL-terminated.
  void SetText(size_t offset, size_t end, std::string_view text);
  uint32_t U32(size_t offset) const;
  void SetU32(size_t offset, uint32_t value);

  std::string UserName() const { return Text(kUserName, kPassword); }
  std::string Password() const { return Text(kPassword, kFullName); }
  std::string FullName() const { return Text(kFullName, kWebLoginDisabled); }
  bool WebLoginDisabled() const { return bytes[kWebLoginDisabled] != 0; }
  bool SmppLogin() const { return bytes[kSmppLogin] != 0; }
  bool SmtpLogin() const { return bytes[kSmtpLogin] != 0; }
  uint32_t DailyLimit() const { return U32(kDailyLimit); }
  uint32_t MonthlyLimit() const { return U32(kMonthlyLimit); }
  std::string AllowedAddresses() const { return Text(kAllowedAddresses, kForcedSenders); }
  std::string ForcedSenders() const { return Text(kForcedSenders, kThrottleSpeed); }
  std::string ThrottleSpeed() const { return Text(kThrottleSpeed, kWebMenuRights); }
  uint8_t WebMenuRights() const { return bytes[kWebMenuRights]; }
};

// True when name can be an account name: non-empty, at most 50 bytes, and
// free of "/", "\\", "..", control characters; such a name is safe in a path.
bool IsValidAccountName(std::string_view name);

struct SmsUserFile;  // an open account store

// Opens the store (USERS.DAT; a missing file is an empty store); write access
// for changes. Null on failure: USERS.DAT is not a regular file (a symbolic
// link is not followed), holds more than 64 MB, or cannot be read. The handle holds a snapshot of the store:
// SMSGetRecordCount and SMSFindUserRecord bring it up to date with the file,
// SMSGetUserRecord reads it as it is, so a walk by index from 0 is not
// shifted by a change made meanwhile. A handle is used by one thread at a time.
SmsUserFile* SMSOpenUserFile(bool write_access);
void SMSCloseUserFile(SmsUserFile* handle);
uint32_t SMSGetRecordCount(SmsUserFile* handle);
// Records in a stable order (by name, without regard to case).
bool SMSGetUserRecord(SmsUserFile* handle, uint32_t index, SmsAccountRecord& out);
// Account names match without regard to case. kFailed for a null handle,
// and for a name not found in a damaged store (cut short, or holding a
// record no writer of ours made): the account may be among what it lost.
Lookup SMSLookUpUser(SmsUserFile* handle, std::string_view name, SmsAccountRecord& out);
// The same, opening and closing the store read-only around it.
Lookup SMSLookUpUserOnce(std::string_view name, SmsAccountRecord& out);
// As the look-ups above, found or not: a failed store reads as not found.
bool SMSFindUserRecord(SmsUserFile* handle, std::string_view name, SmsAccountRecord& out);
bool SMSFindUserRecordOnce(std::string_view name, SmsAccountRecord& out);
// The message limits of an SMS account: per_day and per_month come in as
// the program's defaults (common::kNoQuotaLimit when unset) and, only when
// both are set, the account record's own non-zero limits replace them.
void SMSAccountMessageLimits(std::string_view name, uint32_t& per_day, uint32_t& per_month);
// Stores under the record's name, replacing; refuses invalid names,
// read-only handles and a damaged store. The store is rewritten atomically
// before this returns.
bool SMSAddUser(SmsUserFile* handle, const SmsAccountRecord& record);
// False when there is no such account (or on a write failure, or a damaged
// store).
bool SMSDeleteUser(SmsUserFile* handle, std::string_view name);

// ---- SMSC message-id store -------------------------------------------------
//
// Keyed by (connection, key); connection names match without regard to case,
// keys exactly. Texts are kept byte for byte (CR, LF and the like included).
// An entry lives at least seven days. An add is on disk once this returns as
// far as a crash of the process goes; a power loss may lose the last adds.
//
// The one routing point: with odrel bound (common::Sql()) adds go to its SQL
// store (durable once acknowledged, batches through AddBegin/AddEnd) and
// look-ups ask it first, then the day files, which live 8 days, so a switch
// of stores loses no receipt. The day files alone are in namespace files.

struct MessageIdTexts {
  std::string text1, text2, text3, text4;
};
// Remembers four texts under (connection, key); a later add replaces.
bool SMSCMessageIdAdd(std::string_view connection, std::string_view key,
                      const MessageIdTexts& texts);
// One add of a batch.
struct MessageIdItem {
  std::string_view connection;
  std::string_view key;
  MessageIdTexts texts;
};
// Adds every item as SMSCMessageIdAdd does, in one transaction (items added
// later in the list replace earlier ones of the same key). stored gets one
// flag per item: true once that item is as durable as a single add. When
// the batch cannot be committed whole, each item is tried on its own, so a
// flag is false only for an item the store refused (logged). Returns the
// number stored.
//
// With the process's queue journal (common/queue/journal.h) the store's commit
// waits for no flush of its own: the ids go into the journal as a note,
// flushed with the group of requests accepted meanwhile, and come back at
// the next start through ReplayMessageIdNote (given to StartQueueJournal).
//
// An id the SQL store cannot take now (its server down or not answering) is
// kept in MSGID/UNSAVED.IDS instead, flushed, and counts as stored; while
// any is kept, later adds are kept behind it and look-ups find them there.
size_t SMSCMessageIdAddMany(const std::vector<MessageIdItem>& items, std::vector<bool>& stored);
// Hands the kept ids to the SQL store, oldest first, and removes the file
// once it took them all: true when none is left (false: the store failed;
// call again later). Blocks for the store's answers; one caller at a time
// (the gateway's ThreadSaveMessageIds).
bool SaveUnsavedMessageIds();
// Stores again the ids of a journal note SMSCMessageIdAddMany wrote (other
// notes are ignored), with the store's own flush.
void ReplayMessageIdNote(const std::string& path, std::string_view payload);
// True and the texts when found.
bool SMSCMessageIdGet(std::string_view connection, std::string_view key,
                      MessageIdTexts& out);
// As SMSCMessageIdGet, also giving when the entry was added (seconds since
// the epoch).
bool SMSCMessageIdGet2(std::string_view connection, std::string_view key,
                       MessageIdTexts& out, int64_t& added_epoch_seconds);
// As SMSCMessageIdGet2, telling an id that is not there from one the SQL
// store could not be asked about (its server down or hung, and the id
// neither kept in MSGID/UNSAVED.IDS nor in the day files): a look-up that
// answers StoreFailed says nothing about the id.
enum class MessageIdLookup { Found, NotFound, StoreFailed };
MessageIdLookup SMSCMessageIdFind(std::string_view connection, std::string_view key,
                                  MessageIdTexts& out, int64_t& added_epoch_seconds);

namespace files {
bool SMSCMessageIdAdd(std::string_view connection, std::string_view key,
                      const MessageIdTexts& texts);
size_t SMSCMessageIdAddMany(const std::vector<MessageIdItem>& items, std::vector<bool>& stored);
bool SMSCMessageIdGet(std::string_view connection, std::string_view key,
                      MessageIdTexts& out);
bool SMSCMessageIdGet2(std::string_view connection, std::string_view key,
                       MessageIdTexts& out, int64_t& added_epoch_seconds);
}  // namespace files

// MMS notifications already seen, by connection and content location (kept as
// long as message ids). Exist is true for a location added before.
bool MMSNotificationExist(std::string_view connection, std::string_view location);
bool MMSNotificationAdd(std::string_view connection, std::string_view location);

// ---- The SQL store's setting ------------------------------------------------

// [ORVIK] SQLConnectionString of ORVIK.INI: empty for the SQLite file of the
// data root, else a PostgreSQL connection string (libpq's "key=value" form
// or a "postgresql://" URI).
std::string SqlConnectionString();
// How the store is named in log lines: "SQLite <path of ODREL.DB>" or
// "PostgreSQL <host>/<port>/<dbname>" (never the user's password; missing
// parts are empty).
std::string SqlStoreName(std::string_view connection_string);
// Binds odrel (common::LoadSqlDll), opens its store, and gives the line each
// program logs once at start: "SQL store: " and the store's name, then
// " bound" once it opened or " not opened: " and what follows (the program
// runs on, and each use tries again); or "SQL store: not bound: " and why
// (no libodrel.so beside the program, or one that did not bind). A library
// that cannot be asked to open gives the name alone.
std::string BindSqlStore();

// ---- Named events (in-process registry) -------------------------------------

using NamedEvent = plat::AutoResetEvent;
// Creates (or returns the existing) event for interface and instance.
NamedEvent* CreateEventForInterface(std::string_view interface_name,
                                    std::string_view instance);
// The existing event, or null.
NamedEvent* OpenEventForInterface(std::string_view interface_name,
                                  std::string_view instance);
// Signals the event when it exists; false otherwise.
bool SetEventForInterface(std::string_view interface_name, std::string_view instance);

}  // namespace pradlo
