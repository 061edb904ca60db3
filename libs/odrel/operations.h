// The operations of the store, written once over the back-end interface.
// Arguments are checked by the entry points (entry_points.cpp) before these
// run; keys that match without regard to case arrive folded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace odrel {

// Limits of what the store keeps (longer values are refused).
inline constexpr size_t kMaxIdKey = 255;      // connection, key, MMS message ids
inline constexpr size_t kMaxIdText = 1024;    // the four texts, MMS senders and accounts
inline constexpr size_t kMaxLinkCode = 20;    // the reader takes up to 20 characters
inline constexpr size_t kMaxLinkPath = 2048;
inline constexpr size_t kRecordSize = 512;

class Session;

// ---- Grouped commits -----------------------------------------------------------
// One change of a grouped commit: its statements on the group's session, at
// the group's clock (seconds); a result below 0 fails it.
using GroupedChange = std::function<int64_t(Session& session, int64_t now)>;
// Runs change in one transaction with the changes and message-id adds other
// threads hand in meanwhile (one commit, so one flush, for them all; a lone
// change commits at once); where a commit waits for no flush (SQLite on
// tmpfs), in a transaction of its own. True once it is durable. When the group's
// transaction fails, each caller's changes are tried again on their own, so
// one bad change fails only its own caller. With flush false the commit
// waits for no flush of its own (as EndIdBatch's).
bool CommitGrouped(GroupedChange change, bool flush = true);

// ---- SMSC message ids ---------------------------------------------------------
struct IdRow {
  std::string connection;  // folded
  std::string key;
  std::string text[4];
};
// Durable once true; grouped with the adds of other threads.
bool AddMessageId(IdRow row);
// The calling thread's batch: Begin false when one is open, Add queues into
// it (false without one), End commits it (false when none was open or it
// failed; nothing of it is then kept). With flush false End's commit waits
// for no flush of its own (the caller keeps the rows durable elsewhere);
// it still shares a group with other threads' batches, and that group then
// flushes when any of them asks to.
bool BeginIdBatch();
bool InIdBatch();
void QueueInIdBatch(IdRow row);
bool EndIdBatch(bool flush = true);
// 1 found, 0 not, -1 error.
int GetMessageId(const std::string& connection, const std::string& key, std::string text[4],
                 int64_t& added);
// Ages the message-id tables when the local day changed since the last add
// of this process. The caller holds a session.
void AgeOncePerDay(Session& session);

// ---- MMS users -----------------------------------------------------------------
// Whole records of kRecordSize bytes.
enum class PutMode { kReplace, kNewOnly };
// 1 stored, 0 refused (number exists under kNewOnly), -1 error; the
// look-ups and the delete: 1 found (deleted), 0 not there, -1 error; the
// count -1 on an error.
int PutUser(const std::string& record, PutMode mode);
int FindUser(const std::string& folded_number, std::string& record);
int FindAliasOwner(const std::string& folded_alias, std::string& number);
int DeleteUser(const std::string& folded_number);
int64_t CountUsers();
// The user's index; kUnknownUser when there is none, -1 on an error.
inline constexpr int64_t kUnknownUser = -2;
int64_t UserIndex(const std::string& folded_number);
// One block of the listing from index (by offset), or after a key.
bool ListUsers(uint32_t index, const std::string* after, size_t limit,
               std::vector<std::string>& numbers, std::vector<std::string>& records);
bool MigrateUsers();
// A user copied from another store into to: stored only where to has no user
// of its number; an alias another user of to holds is left out (logged
// under tag). 1 stored, 0 kept to's user, -1 error.
int CopyUser(Session& to, const std::string& record, const char* tag);

// ---- MMS message ids and short links ----------------------------------------------
// With flush false the commit waits for no flush of the store's own (the
// caller keeps the row durable elsewhere until the store's file is flushed).
bool AddLocalId(const std::string& id, const std::string& sender, const std::string* account,
                bool flush = true);
int GetLocalId(const std::string& id, std::string& sender, std::string& route);
bool AddRemoteId(const std::string& peer_id, const std::string& own_id);
int GetRemoteId(const std::string& peer_id, std::string& own_id);
int AddShortLink(const std::string& code, const std::string& path);  // 1, 0 taken, -1
int GetShortLink(const std::string& code, std::string& path);
bool CleanUpShortLinks();

// [QUIB] DataRetainDays (0 or empty: 30).
int RetainDays();

}  // namespace odrel
