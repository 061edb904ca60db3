// Run-time binding of the optional product libraries: libvadrin.so (WAP over
// a dial-up modem and modem sharing; the gateway's), libferlo.so (SSL/TLS)
// and libodrel.so (SQL-backed stores), for both programs.
//
// Each library is looked for once per process, on first use, in the program's
// directory and then the loader's path (plat::LoadProductLibrary), and bound
// all or nothing: when a required entry point is missing the library is
// released and behaves as absent, with every entry point null. The outcome is
// kept for the life of the process (a library installed while the program
// runs is seen after a restart); bound libraries are never unloaded. All
// functions are safe from any thread; the first caller does the binding and
// the others wait for it.
//
// Objects the programs create need no security attributes: files are made
// with the process umask, and both programs run as the same user over one
// data root.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "common/runtime/ferlo_api.h"
#include "common/runtime/odrel_api.h"
#include "common/runtime/vadrin_api.h"

namespace common {

// ---- The binder (shared by every library) -----------------------------------

struct EntryPoint {
  const char* name;
  bool required;
};

// Looks up every entry point of table, in order, through lookup, storing each
// address in the slot of the same index (slots.size() == table.size()).
// False when a required one is missing; every slot is then null.
bool BindEntryPoints(const std::function<void*(const char*)>& lookup,
                     std::span<const EntryPoint> table, std::span<void*> slots);

// ---- ferlo -------------------------------------------------------------------

// The bound entry points of libferlo.so (see libs/ferlo/ferlo_api.h).
struct SslApi {
  SslInitSessionFn sslInitSession;
  SslAcceptSessionFn sslAcceptSession;
  SslFreeSessionFn sslFreeSession;
  SslSendFn sslSend;
  SslRecvFn sslRecv;
  SslDataPendingFn sslDataPending;
  SslInitLibFn sslInitLib;
  SslTermLibFn sslTermLib;
  SslServerCertExistsFn sslServerCertExists;
  SslSignedCertExistsFn sslSignedCertExists;
  SslGenerateCertificateFn sslGenerateCertificate;
};

// All required, in binding order.
std::span<const EntryPoint> SslEntryPoints();

// Binds libferlo.so on the first call; the library handle, null when absent.
void* LoadSslDll();
// The bound entry points, null when the library is absent.
const SslApi* Ssl();
// True when ferlo is bound and its sslInitLib succeeded (done once, on the
// first call of this or InitSsl). Callers test this before using a session.
bool SslAvailable();
// The start-up step: binds and initialises ferlo (as SslAvailable) and
// returns true when server-side SSL is available, i.e. SSL is available and
// sslServerCertExists reports a server certificate.
bool InitSsl();

// ---- vadrin ------------------------------------------------------------------

// Entry points of libvadrin.so in binding order; the index is the WapEntry.
enum class WapEntry : size_t {
  WSPRasDial, WSPRasHangUp, WSPConnect, WSPDisconnect, WSPRequest,
  ModemAllocate, ModemRequested, ModemRelease, RasLoadListOrComboBox,
  RasGetUserAndPassword, RasGetModemName,
  // optional
  ModemGetCIDForAPN, ModemDriverUpdateInitStrings, WSPRasGetErrorString, ModemReset,
  kCount
};
std::span<const EntryPoint> WapEntryPoints();

// Binds libvadrin.so on the first call; the handle, null when absent.
void* LoadWapDll();
// The address of one entry point (cast by the caller to its type); null when
// the library is absent or an optional entry point is missing.
void* WapEntryPoint(WapEntry entry);

// The bound entry points the programs call (see common/runtime/vadrin_api.h); the
// optional ones may be null.
struct WapApi {
  WSPRasDialFn WSPRasDial;
  WSPRasHangUpFn WSPRasHangUp;
  WSPConnectFn WSPConnect;
  WSPDisconnectFn WSPDisconnect;
  WSPRequestFn WSPRequest;
  ModemAllocateFn ModemAllocate;
  ModemRequestedFn ModemRequested;
  ModemReleaseFn ModemRelease;
  // optional
  WSPRasGetErrorStringFn WSPRasGetErrorString;
  ModemResetFn ModemReset;
};
// The bound entry points of libvadrin.so, null when the library is absent.
const WapApi* Wap();
// The answer block of WSPRequest as text, released as the library asks
// (null gives ""). Its blocks come from the C heap.
std::string TakeWapAnswer(char* block, unsigned long length);

// ---- odrel -------------------------------------------------------------------

// Entry points of libodrel.so in binding order; the index is the SqlEntry.
enum class SqlEntry : size_t {
  sqlSMSCMessageIdGet2, sqlSMSCMessageIdAdd, sqlQuibMigrateUserDB,
  sqlQuibFindUserRecord, sqlQuibFindAlias, sqlQuibGetUserCount,
  sqlQuibGetUserRecord, sqlQuibDeleteUser, sqlQuibAddUser,
  sqlQuibAddOrModifyUser, sqlQuibFindUserRecordNumber, sqlQuibOpenUserDB,
  sqlQuibCloseUserDB, sqlMMSLocalIDGet, sqlMMSLocalIDAdd, sqlMMSRemoteIDGet,
  sqlMMSRemoteIDAdd,
  // optional
  sqlSMSCMessageIdCloseAll, sqlSMSCMessageIdAddBegin, sqlSMSCMessageIdAddEnd,
  sqlSMSCMessageIdYield, sqlShortURLAdd, sqlShortURLGet, sqlShortURLCleanUp,
  sqlSMSCMessageIdAddEndUnflushed, sqlMMSLocalIDAddUnflushed, sqlQuibLastStatus,
  sqlStoreOpen,
  kCount
};
std::span<const EntryPoint> SqlEntryPoints();

// The bound entry points of libodrel.so (see common/runtime/odrel_api.h); the
// optional ones may be null.
struct SqlApi {
  SqlSMSCMessageIdGet2Fn sqlSMSCMessageIdGet2;
  SqlSMSCMessageIdAddFn sqlSMSCMessageIdAdd;
  SqlQuibMigrateUserDBFn sqlQuibMigrateUserDB;
  SqlQuibFindUserRecordFn sqlQuibFindUserRecord;
  SqlQuibFindAliasFn sqlQuibFindAlias;
  SqlQuibGetUserCountFn sqlQuibGetUserCount;
  SqlQuibGetUserRecordFn sqlQuibGetUserRecord;
  SqlQuibDeleteUserFn sqlQuibDeleteUser;
  SqlQuibAddUserFn sqlQuibAddUser;
  SqlQuibAddUserFn sqlQuibAddOrModifyUser;
  SqlQuibFindUserRecordNumberFn sqlQuibFindUserRecordNumber;
  SqlQuibOpenUserDBFn sqlQuibOpenUserDB;
  SqlQuibCloseUserDBFn sqlQuibCloseUserDB;
  SqlMMSLocalIDGetFn sqlMMSLocalIDGet;
  SqlMMSLocalIDAddFn sqlMMSLocalIDAdd;
  SqlMMSRemoteIDGetFn sqlMMSRemoteIDGet;
  SqlMMSRemoteIDAddFn sqlMMSRemoteIDAdd;
  // optional
  SqlCloseAllFn sqlSMSCMessageIdCloseAll;
  SqlAddBeginFn sqlSMSCMessageIdAddBegin;
  SqlAddEndFn sqlSMSCMessageIdAddEnd;
  void* sqlSMSCMessageIdYield;  // bound when offered; never called
  SqlShortURLAddFn sqlShortURLAdd;
  SqlShortURLGetFn sqlShortURLGet;
  SqlShortURLCleanUpFn sqlShortURLCleanUp;
  SqlAddEndFn sqlSMSCMessageIdAddEndUnflushed;
  SqlMMSLocalIDAddFn sqlMMSLocalIDAddUnflushed;
  SqlQuibLastStatusFn sqlQuibLastStatus;
  SqlStoreOpenFn sqlStoreOpen;
};

// Binds libodrel.so on the first call; the handle, null when absent.
void* LoadSqlDll();
void* SqlEntryPoint(SqlEntry entry);
// The bound entry points of the LoadSqlDll binding, null when the library is
// absent.
const SqlApi* Sql();

// A second, independent binding of libodrel.so with its own cache, used by
// the user pages of the web administration.
void* LoadAdminSqlDll();
void* AdminSqlEntryPoint(SqlEntry entry);

// Calls sqlSMSCMessageIdCloseAll (taking and returning nothing) of the
// LoadSqlDll binding when it is bound; otherwise does nothing. Never binds.
// Called at shutdown, after the program's threads have ended. Never from a
// fault handler: that runs as a signal handler and must not enter the
// store's locks or the heap; every acknowledged add is durable already.
void CallSqlCloseAll();

}  // namespace common
