// Run-time binding of libvadrin.so, libferlo.so and libodrel.so: one cached,
// all-or-nothing binding per library (two for odrel). Reads no files of its
// own; the libraries are looked for beside the program first.
#include "common/runtime/library_binding.h"

#include <array>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/dynamic_library.h"

namespace common {
namespace {

// Every entry of this table is required, so libferlo.so binds only when all eleven are exported.
// BindSsl reads the slots by fixed index 0 to 10, so the order here must match its order and the
// members of SslApi.
constexpr EntryPoint kSslTable[] = {
    {"sslInitSession", true},      {"sslAcceptSession", true},
    {"sslFreeSession", true},      {"sslSend", true},
    {"sslRecv", true},             {"sslDataPending", true},
    {"sslInitLib", true},          {"sslTermLib", true},
    {"sslServerCertExists", true}, {"sslSignedCertExists", true},
    {"sslGenerateCertificate", true},
};

constexpr EntryPoint kWapTable[] = {
    {"WSPRasDial", true},
    {"WSPRasHangUp", true},
    {"WSPConnect", true},
    {"WSPDisconnect", true},
    {"WSPRequest", true},
    {"ModemAllocate", true},
    {"ModemRequested", true},
    {"ModemRelease", true},
    {"RasLoadListOrComboBox", true},
    {"RasGetUserAndPassword", true},
    {"RasGetModemName", true},
    {"ModemGetCIDForAPN", false},
    {"ModemDriverUpdateInitStrings", false},
    {"WSPRasGetErrorString", false},
    {"ModemReset", false},
};
// The WapEntry values index the slots directly, so the table and the enum must have the same
// length and the same order.
static_assert(std::size(kWapTable) == static_cast<size_t>(WapEntry::kCount));

constexpr EntryPoint kSqlTable[] = {
    {"sqlSMSCMessageIdGet2", true},
    {"sqlSMSCMessageIdAdd", true},
    {"sqlQuibMigrateUserDB", true},
    {"sqlQuibFindUserRecord", true},
    {"sqlQuibFindAlias", true},
    {"sqlQuibGetUserCount", true},
    {"sqlQuibGetUserRecord", true},
    {"sqlQuibDeleteUser", true},
    {"sqlQuibAddUser", true},
    {"sqlQuibAddOrModifyUser", true},
    {"sqlQuibFindUserRecordNumber", true},
    {"sqlQuibOpenUserDB", true},
    {"sqlQuibCloseUserDB", true},
    {"sqlMMSLocalIDGet", true},
    {"sqlMMSLocalIDAdd", true},
    {"sqlMMSRemoteIDGet", true},
    {"sqlMMSRemoteIDAdd", true},
    {"sqlSMSCMessageIdCloseAll", false},
    {"sqlSMSCMessageIdAddBegin", false},
    {"sqlSMSCMessageIdAddEnd", false},
    {"sqlSMSCMessageIdYield", false},
    {"sqlShortURLAdd", false},
    {"sqlShortURLGet", false},
    {"sqlShortURLCleanUp", false},
    {"sqlSMSCMessageIdAddEndUnflushed", false},
    {"sqlMMSLocalIDAddUnflushed", false},
    {"sqlQuibLastStatus", false},
    {"sqlStoreOpen", false},
};
// The SqlEntry values index the slots, and TakeSql walks them in this order, so the table, the
// enum and SqlApi must agree.
static_assert(std::size(kSqlTable) == static_cast<size_t>(SqlEntry::kCount));

// One library's binding: done once, then read without locks.
template <size_t N>
struct Binding {
  // Makes a binding happen once: concurrent first callers wait, and a failed binding is never
  // retried because call_once still completes.
  std::once_flag once;
  // Set only after every required entry point is found, so a non-null handle means the slots are
  // complete.
  void* handle = nullptr;
  // Value-initialised to null, so a library that never loads leaves every slot null without
  // BindEntryPoints running.
  std::array<void*, N> slots{};
};

// Loads lib<name>.so and binds table into b; the library is released again
// when a required entry point is missing.
template <size_t N>
void Bind(Binding<N>& b, const char* name, const EntryPoint (&table)[N]) {
  // A null result leaves b.handle null, so the library counts as absent.
  void* library = plat::LoadProductLibrary(name);
  if (library == nullptr) return;
  auto lookup = [library](const char* symbol) { return plat::FindSymbol(library, symbol); };
  // On failure BindEntryPoints has already nulled every slot, so freeing the library leaves no
  // dangling address.
  if (!BindEntryPoints(lookup, table, b.slots)) {
    plat::FreeProductLibrary(library);
    return;
  }
  // Stored last, so no caller can see a handle while the slots are still being filled.
  b.handle = library;
}

template <size_t N>
void* Load(Binding<N>& b, const char* name, const EntryPoint (&table)[N]) {
  std::call_once(b.once, [&] { Bind(b, name, table); });
  return b.handle;
}

// Fn is deduced from the member, so one call converts a raw symbol address to that member's
// function-pointer type.
template <typename Fn>
void Take(Fn& member, void* address) {
  member = reinterpret_cast<Fn>(address);
}

Binding<std::size(kSslTable)> g_ssl;
SslApi g_ssl_api{};
// Guards the single sslInitLib call. It is separate from g_ssl.once, so binding can happen without
// initialising.
std::once_flag g_ssl_init_once;
bool g_ssl_available = false;

Binding<std::size(kWapTable)> g_wap;
Binding<std::size(kSqlTable)> g_sql;
// A second Binding with its own once flag and slots, bound by Load and never copied into an
// SqlApi.
Binding<std::size(kSqlTable)> g_admin_sql;

SqlApi g_sql_api{};
// Catches a member added to SqlApi or an entry added to kSqlTable without the other.
static_assert(sizeof(SqlApi) == std::size(kSqlTable) * sizeof(void*));
// sqlSMSCMessageIdCloseAll of the LoadSqlDll binding, published once bound.
std::atomic<SqlCloseAllFn> g_sql_close_all{nullptr};

// The slots in SqlEntry order, cast to the members of SqlApi (same order).
void TakeSql(const std::array<void*, std::size(kSqlTable)>& s, SqlApi& api) {
  // Each next() takes the following slot, so the calls below must stay in kSqlTable order.
  size_t i = 0;
  auto next = [&](auto& member) { Take(member, s[i++]); };
  next(api.sqlSMSCMessageIdGet2);
  next(api.sqlSMSCMessageIdAdd);
  next(api.sqlQuibMigrateUserDB);
  next(api.sqlQuibFindUserRecord);
  next(api.sqlQuibFindAlias);
  next(api.sqlQuibGetUserCount);
  next(api.sqlQuibGetUserRecord);
  next(api.sqlQuibDeleteUser);
  next(api.sqlQuibAddUser);
  next(api.sqlQuibAddOrModifyUser);
  next(api.sqlQuibFindUserRecordNumber);
  next(api.sqlQuibOpenUserDB);
  next(api.sqlQuibCloseUserDB);
  next(api.sqlMMSLocalIDGet);
  next(api.sqlMMSLocalIDAdd);
  next(api.sqlMMSRemoteIDGet);
  next(api.sqlMMSRemoteIDAdd);
  next(api.sqlSMSCMessageIdCloseAll);
  next(api.sqlSMSCMessageIdAddBegin);
  next(api.sqlSMSCMessageIdAddEnd);
  // This member is a plain void*, so the address is copied without a cast.
  api.sqlSMSCMessageIdYield = s[i++];
  next(api.sqlShortURLAdd);
  next(api.sqlShortURLGet);
  next(api.sqlShortURLCleanUp);
  next(api.sqlSMSCMessageIdAddEndUnflushed);
  next(api.sqlMMSLocalIDAddUnflushed);
  next(api.sqlQuibLastStatus);
  next(api.sqlStoreOpen);
}

// Runs inside g_ssl.once, so the SslApi is filled in the same step as the binding and before any
// caller reads it.
void BindSsl() {
  Bind(g_ssl, "ferlo", kSslTable);
  // When the library is absent g_ssl_api stays zeroed, and Ssl() returns null in that case anyway.
  if (g_ssl.handle == nullptr) return;
  const auto& s = g_ssl.slots;
  Take(g_ssl_api.sslInitSession, s[0]);
  Take(g_ssl_api.sslAcceptSession, s[1]);
  Take(g_ssl_api.sslFreeSession, s[2]);
  Take(g_ssl_api.sslSend, s[3]);
  Take(g_ssl_api.sslRecv, s[4]);
  Take(g_ssl_api.sslDataPending, s[5]);
  Take(g_ssl_api.sslInitLib, s[6]);
  Take(g_ssl_api.sslTermLib, s[7]);
  Take(g_ssl_api.sslServerCertExists, s[8]);
  Take(g_ssl_api.sslSignedCertExists, s[9]);
  Take(g_ssl_api.sslGenerateCertificate, s[10]);
}

}  // namespace

bool BindEntryPoints(const std::function<void*(const char*)>& lookup,
                     std::span<const EntryPoint> table, std::span<void*> slots) {
  // A size mismatch returns false before any lookup and leaves the slots untouched.
  if (slots.size() != table.size()) return false;
  bool complete = true;
  // Lookup continues past a missing required entry, so every name is asked once, in table order.
  for (size_t i = 0; i < table.size(); ++i) {
    slots[i] = lookup(table[i].name);
    if (slots[i] == nullptr && table[i].required) complete = false;
  }
  // Nothing of a released library may stay reachable, optional or not.
  if (!complete) {
    for (void*& slot : slots) slot = nullptr;
  }
  return complete;
}

// ---- ferlo -------------------------------------------------------------------

std::span<const EntryPoint> SslEntryPoints() { return kSslTable; }

// Uses g_ssl.once directly rather than Load, so BindSsl can also fill g_ssl_api.
void* LoadSslDll() {
  std::call_once(g_ssl.once, BindSsl);
  return g_ssl.handle;
}

const SslApi* Ssl() { return LoadSslDll() != nullptr ? &g_ssl_api : nullptr; }

bool SslAvailable() {
  std::call_once(g_ssl_init_once, [] {
    const SslApi* api = Ssl();
    // A nonzero return from sslInitLib counts as success. The result is cached, so sslInitLib runs
    // at most once per process, even when it fails.
    g_ssl_available = api != nullptr && api->sslInitLib() != 0;
  });
  return g_ssl_available;
}

// sslServerCertExists is asked again on every call, so a certificate created after start-up is
// seen by a later InitSsl.
bool InitSsl() { return SslAvailable() && g_ssl_api.sslServerCertExists() != 0; }

// ---- vadrin ------------------------------------------------------------------

std::span<const EntryPoint> WapEntryPoints() { return kWapTable; }

void* LoadWapDll() { return Load(g_wap, "vadrin", kWapTable); }

void* WapEntryPoint(WapEntry entry) {
  // The kCount test rejects values cast from out-of-range integers before they index the slots.
  if (LoadWapDll() == nullptr || entry >= WapEntry::kCount) return nullptr;
  return g_wap.slots[static_cast<size_t>(entry)];
}

const WapApi* Wap() {
  // A function-local static is initialised once, thread-safely, and a null result (library absent)
  // is kept for the life of the process.
  static const WapApi* const api = []() -> const WapApi* {
    if (LoadWapDll() == nullptr) return nullptr;
    // Static, so the returned pointer stays valid for the whole process.
    static WapApi bound;
    auto slot = [](WapEntry e) { return g_wap.slots[static_cast<size_t>(e)]; };
    bound.WSPRasDial = reinterpret_cast<WSPRasDialFn>(slot(WapEntry::WSPRasDial));
    bound.WSPRasHangUp = reinterpret_cast<WSPRasHangUpFn>(slot(WapEntry::WSPRasHangUp));
    bound.WSPConnect = reinterpret_cast<WSPConnectFn>(slot(WapEntry::WSPConnect));
    bound.WSPDisconnect = reinterpret_cast<WSPDisconnectFn>(slot(WapEntry::WSPDisconnect));
    bound.WSPRequest = reinterpret_cast<WSPRequestFn>(slot(WapEntry::WSPRequest));
    bound.ModemAllocate = reinterpret_cast<ModemAllocateFn>(slot(WapEntry::ModemAllocate));
    bound.ModemRequested = reinterpret_cast<ModemRequestedFn>(slot(WapEntry::ModemRequested));
    bound.ModemRelease = reinterpret_cast<ModemReleaseFn>(slot(WapEntry::ModemRelease));
    bound.WSPRasGetErrorString = reinterpret_cast<WSPRasGetErrorStringFn>(slot(WapEntry::WSPRasGetErrorString));
    bound.ModemReset = reinterpret_cast<ModemResetFn>(slot(WapEntry::ModemReset));
    return &bound;
  }();
  return api;
}

std::string TakeWapAnswer(char* block, unsigned long length) {
  if (block == nullptr) return "";
  // Copies exactly length bytes, embedded zeros included, before the block is released.
  std::string answer(block, length);
  std::free(block);
  return answer;
}

// ---- odrel -------------------------------------------------------------------

std::span<const EntryPoint> SqlEntryPoints() { return kSqlTable; }

void* LoadSqlDll() {
  std::call_once(g_sql.once, [] {
    // Each call below runs even when binding failed; the slots are then all null, so g_sql_api and
    // g_sql_close_all stay null.
    Bind(g_sql, "odrel", kSqlTable);
    TakeSql(g_sql.slots, g_sql_api);
    // Published through an atomic, so CallSqlCloseAll can read it without entering call_once and
    // so never triggers a binding.
    g_sql_close_all.store(g_sql_api.sqlSMSCMessageIdCloseAll);
  });
  return g_sql.handle;
}

void* SqlEntryPoint(SqlEntry entry) {
  if (LoadSqlDll() == nullptr || entry >= SqlEntry::kCount) return nullptr;
  return g_sql.slots[static_cast<size_t>(entry)];
}

// The pointer is handed out only after a complete binding; otherwise the zeroed g_sql_api would be
// returned.
const SqlApi* Sql() { return LoadSqlDll() != nullptr ? &g_sql_api : nullptr; }

void* LoadAdminSqlDll() { return Load(g_admin_sql, "odrel", kSqlTable); }

void* AdminSqlEntryPoint(SqlEntry entry) {
  if (LoadAdminSqlDll() == nullptr || entry >= SqlEntry::kCount) return nullptr;
  return g_admin_sql.slots[static_cast<size_t>(entry)];
}

void CallSqlCloseAll() {
  SqlCloseAllFn close_all = g_sql_close_all.load();
  // Null when odrel is unbound, its binding failed, or it lacks this optional entry point.
  if (close_all != nullptr) close_all();
}

}  // namespace common
