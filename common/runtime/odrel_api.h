// odrel: the product's SQL store library (libodrel.so) for SMSC message ids,
// MMS users, MMS local and remote message ids and short links.
//
// The programs never link it: they bind these C entry points at run time by
// name (common/runtime/library_binding.h); without the library every caller keeps
// its own files (pradlo's day files, quibdll's QUIBUSERS.DAT). The pointer
// types below are what the binder casts to.
//
// The store: [ORVIK] SQLConnectionString of ORVIK.INI in the data root, read
// once per process at the first call (a change needs a restart). Empty: SQLite, the file "ODREL.DB" in
// the data root. Otherwise a libpq connection string ("host=... port=...
// dbname=... user=...") or a "postgresql://" URI: PostgreSQL, shared by every
// program that names it. A server that cannot be reached makes calls answer
// 0 (logged at most once a minute); the next call tries again. One that
// does not answer is taken for one that cannot be reached within seconds
// (a call waits for it 5 seconds at most; the daily removal of old ids
// longer), and calls then answer 0 at once until it answers again.
//
// Conventions: texts are NUL-terminated; an out text is a buffer and its
// size, and a value that does not fit answers 0 (never a cut value); results
// are 1 (done, found) or 0. Connection names, user numbers and aliases match
// without regard to case (ASCII), every other key exactly. Times are the
// caller's clock in seconds since the epoch. Every function may be called
// from any thread; an add that answers 1 is durable (on disk or committed
// on the server).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ODREL_EXPORT __attribute__((visibility("default")))

// The MMS user record: 512 bytes, the layout of quibdll's MmsUserRecord
// (number at 0, alias at 51, both up to 50 bytes and NUL-terminated).
#define ODREL_USER_RECORD_SIZE 512

// A listing of the users (sqlQuibOpenUserDB); opaque to callers.
typedef struct OdrelUserList OdrelUserList;

// ---- SMSC message ids (kept 8 days) ---------------------------------------
// Keeps four texts under (connection, key); a later add replaces.
ODREL_EXPORT int sqlSMSCMessageIdAdd(const char* connection, const char* key, const char* text1,
                                     const char* text2, const char* text3, const char* text4);
// The texts and the time added of an entry at most 8 days old.
ODREL_EXPORT int sqlSMSCMessageIdGet2(const char* connection, const char* key, char* text1,
                                      size_t size1, char* text2, size_t size2, char* text3,
                                      size_t size3, char* text4, size_t size4, int64_t* added);
// Between them the calling thread's adds are one transaction: each add then
// answers 1 once taken into it, and only AddEnd's 1 says they are durable
// (0: none of them is). Begin inside a batch answers 0.
ODREL_EXPORT int sqlSMSCMessageIdAddBegin(void);
ODREL_EXPORT int sqlSMSCMessageIdAddEnd(void);
// AddEnd for a caller that keeps the batch durable by itself until the
// store's file is next flushed (a journal): 1 when committed without a
// flush of the store's own, 2 when committed durably all the same (a store
// whose commits are durable at no cost to share), 0 when none is taken.
ODREL_EXPORT int sqlSMSCMessageIdAddEndUnflushed(void);
// Closes the connections (shutdown); durability never waits for it.
ODREL_EXPORT void sqlSMSCMessageIdCloseAll(void);
// Opens the store now (a connection and its tables; the SQLite file read):
// 1 when it is open, 0 when it cannot be (logged). Optional; the other
// calls open the store by themselves and try again at each call.
ODREL_EXPORT int sqlStoreOpen(void);

// ---- MMS users ---------------------------------------------------------------
// A listing in number order (without regard to case); null on failure.
ODREL_EXPORT OdrelUserList* sqlQuibOpenUserDB(void);
// The record at index of the listing; 0 past the last.
ODREL_EXPORT int sqlQuibGetUserRecord(OdrelUserList* list, uint32_t index,
                                      unsigned char record[ODREL_USER_RECORD_SIZE]);
ODREL_EXPORT void sqlQuibCloseUserDB(OdrelUserList* list);
ODREL_EXPORT uint32_t sqlQuibGetUserCount(void);
ODREL_EXPORT int sqlQuibFindUserRecord(const char* number,
                                       unsigned char record[ODREL_USER_RECORD_SIZE]);
// The user's index in the listing.
ODREL_EXPORT int sqlQuibFindUserRecordNumber(const char* number, uint32_t* index);
// The number whose record holds the alias.
ODREL_EXPORT int sqlQuibFindAlias(const char* alias, char* number, size_t size);
// Why the calling thread's last call of an MMS-user entry point above or
// below (sqlQuib...) answered as it did: ODREL_STATUS_OK when the store
// answered (a 0 then means not found, refused or not changed), or
// ODREL_STATUS_STORE_FAILED when the store could not be reached, opened or
// read (a 0 then says nothing of the user; the next call tries again).
// Optional: a library without it cannot tell the two apart, and its 0 is
// taken as the store's answer, as files would give.
#define ODREL_STATUS_OK 0
#define ODREL_STATUS_STORE_FAILED 1
ODREL_EXPORT int sqlQuibLastStatus(void);
// As AddOrModifyUser, for a new number only; 0 when the number exists.
ODREL_EXPORT int sqlQuibAddUser(const unsigned char record[ODREL_USER_RECORD_SIZE]);
// Stores the record, replacing the number's. Its alias (when not empty) now
// names this number and is taken from any user that held it.
ODREL_EXPORT int sqlQuibAddOrModifyUser(const unsigned char record[ODREL_USER_RECORD_SIZE]);
// 1 when deleted; the user's alias goes with it.
ODREL_EXPORT int sqlQuibDeleteUser(const char* number);
// Once per data root: copies the users and aliases of QUIBUSERS.DAT and
// QUIBALIAS.DAT that the store lacks (never replacing one), then writes the
// marker QUIBUSERS.SQL. The files are left as they are.
ODREL_EXPORT int sqlQuibMigrateUserDB(void);

// ---- MMS message ids (kept [QUIB] DataRetainDays) ---------------------------
// Where a message came from: its first sender and the application-provider
// account it came in on (null: none; Get then gives an empty route).
ODREL_EXPORT int sqlMMSLocalIDAdd(const char* message_id, const char* sender, const char* account);
// The add for a caller that keeps the id durable by itself until the
// store's file is next flushed (a journal): 1 when committed without a flush
// of the store's own, 2 when committed durably all the same, 0 when refused.
ODREL_EXPORT int sqlMMSLocalIDAddUnflushed(const char* message_id, const char* sender,
                                           const char* account);
// 1 found, 0 not known, -1 the store could not be asked (a server that
// cannot be reached, a damaged file), the one exception to the 1-or-0 rule:
// a caller that acts on "not known" must tell the two apart. An older
// library answers 0 for both.
ODREL_EXPORT int sqlMMSLocalIDGet(const char* message_id, char* sender, size_t sender_size,
                                  char* route, size_t route_size);
// A peer's message id mapped to ours. out may be the id's own buffer.
ODREL_EXPORT int sqlMMSRemoteIDAdd(const char* peer_id, const char* own_id);
ODREL_EXPORT int sqlMMSRemoteIDGet(const char* peer_id, char* out, size_t out_size);

// ---- Short links ---------------------------------------------------------------
// Stores a new code; 0 for a taken one, which keeps its path.
ODREL_EXPORT int sqlShortURLAdd(const char* code, const char* path);
ODREL_EXPORT int sqlShortURLGet(const char* code, char* path, size_t path_size);
// Removes links older than [QUIB] DataRetainDays (0 or empty: 30).
ODREL_EXPORT int sqlShortURLCleanUp(void);

typedef int (*SqlSMSCMessageIdAddFn)(const char*, const char*, const char*, const char*,
                                     const char*, const char*);
typedef int (*SqlSMSCMessageIdGet2Fn)(const char*, const char*, char*, size_t, char*, size_t,
                                      char*, size_t, char*, size_t, int64_t*);
typedef int (*SqlAddBeginFn)(void);
typedef int (*SqlAddEndFn)(void);
typedef void (*SqlCloseAllFn)(void);
typedef OdrelUserList* (*SqlQuibOpenUserDBFn)(void);
typedef int (*SqlQuibGetUserRecordFn)(OdrelUserList*, uint32_t, unsigned char*);
typedef void (*SqlQuibCloseUserDBFn)(OdrelUserList*);
typedef uint32_t (*SqlQuibGetUserCountFn)(void);
typedef int (*SqlQuibFindUserRecordFn)(const char*, unsigned char*);
typedef int (*SqlQuibFindUserRecordNumberFn)(const char*, uint32_t*);
typedef int (*SqlQuibFindAliasFn)(const char*, char*, size_t);
typedef int (*SqlQuibAddUserFn)(const unsigned char*);
typedef int (*SqlQuibDeleteUserFn)(const char*);
typedef int (*SqlQuibMigrateUserDBFn)(void);
typedef int (*SqlMMSLocalIDAddFn)(const char*, const char*, const char*);
typedef int (*SqlMMSLocalIDGetFn)(const char*, char*, size_t, char*, size_t);
typedef int (*SqlMMSRemoteIDAddFn)(const char*, const char*);
typedef int (*SqlMMSRemoteIDGetFn)(const char*, char*, size_t);
typedef int (*SqlShortURLAddFn)(const char*, const char*);
typedef int (*SqlShortURLGetFn)(const char*, char*, size_t);
typedef int (*SqlShortURLCleanUpFn)(void);
typedef int (*SqlQuibLastStatusFn)(void);
typedef int (*SqlStoreOpenFn)(void);

#ifdef __cplusplus
}
#endif
