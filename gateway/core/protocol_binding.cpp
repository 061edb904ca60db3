// Run-time binding of liblurvin.so, the SMPP engine. See the header. Reads
// no files; the library is looked for beside the program first.
#include "gateway/core/protocol_binding.h"

#include <array>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <string>

#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/dynamic_library.h"

namespace gw {
namespace {

// Pairs each entry point name with whether binding fails without it. The order must match
// LurvinApi field for field, because the slots filled in this order are copied over the record
// byte for byte.
constexpr EntryPoint kLurvinTable[] = {
    {"SMPPSetDebugMode", true},
    {"SMPPBind", true},
    {"SMPPSubmitMessage", true},
    {"SMPPSubmitMessageAsync", false},
    {"SMPPUnbind", true},
    {"SMPPConnect", true},
    {"SMPPErrorText", true},
    {"SMPPEnquireLink", true},
    {"SMPPSetReceiveMessageCallback", true},
    {"SMPPYield", true},
    {"SMPPServerYield", true},
    {"SMPPServerWaitForLogin", true},
    {"SMPPServerAcceptLogin", true},
    {"SMPPServerRejectLogin", true},
    {"SMPPServerSetReceiveMessageCallback", true},
    {"SMPPServerEnquireLink", true},
    {"SMPPServerSubmitMessage", true},
    {"SMPPCheckLinkStatus", true},
    {"SMPPServerSetActivityCallback", false},
    {"SMPPReceiveFromAsyncQ", true},
    {"SMPPSetLogCallback", false},
    {"SMPPSetSslIo", false},
    {"SMPPSetNotifyCallback", false},
    {"SMPPYieldWake", false},
    {"SMPPSetAddressRange", false},
    {"SMPPSetCommandTimeout", false},
    {"SMPPSetLateSubmitCallback", false},
    {"SMPPServerRejectLoginStatus", false},
};
// Catches a difference in count between the table and the record's fields. Two entries swapped in
// order would still pass.
static_assert(sizeof(LurvinApi) == std::size(kLurvinTable) * sizeof(void*),
              "one slot per entry point, in table order");

// Filled once during binding. g_api points to it only after every set-up call has run, so a reader
// that sees a non-null pointer gets a configured engine.
LurvinApi g_lurvin{};
std::atomic<const LurvinApi*> g_api{nullptr};

// A null or empty tag is logged as "lurvin", and null text is logged as an empty line.
void EngineLog(const char* tag, const char* text) {
  DebugLog(tag != nullptr && *tag != '\0' ? tag : "lurvin", text != nullptr ? text : "");
}

}  // namespace

std::span<const EntryPoint> LurvinEntryPoints() { return kLurvinTable; }

// A null connection and any other value of what do nothing.
void LurvinNotify(const char* connection, int what) {
  if (connection == nullptr) return;
  if (what == LURVIN_NOTIFY_RECEIVED) {
    pradlo::SetEventForInterface("SmppReceiveAsync", connection);
  } else if (what == LURVIN_NOTIFY_SUBMIT_DONE) {
    pradlo::SetEventForInterface("SmppSubmitAsync", connection);
  }
}

bool BindProtocolLibraries() {
  // Returns true at once when a table is already in place, including one installed by
  // SetLurvinApiForTest, without loading anything.
  if (g_api.load() != nullptr) return true;
  void* library = plat::LoadProductLibrary("lurvin");
  if (library == nullptr) return false;
  // All slots start null before lookup fills them.
  std::array<void*, std::size(kLurvinTable)> slots{};
  auto lookup = [library](const char* symbol) { return plat::FindSymbol(library, symbol); };
  // On failure the library is released and g_api stays null, so a later call loads it afresh.
  if (!BindEntryPoints(lookup, kLurvinTable, slots)) {
    plat::FreeProductLibrary(library);
    return false;
  }
  // The record is laid out as the table: one function pointer per entry.
  static_assert(std::is_standard_layout_v<LurvinApi>);
  std::memcpy(&g_lurvin, slots.data(), sizeof g_lurvin);

  const GlobalSettings& settings = Settings();
  // Passes 1 only when Debug is on and NoDebugProtocol is off. With Debug on and NoDebugProtocol
  // on, it passes 0.
  g_lurvin.SMPPSetDebugMode(settings.Debug && !settings.NoDebugProtocol ? 1 : 0);
  if (g_lurvin.SMPPSetLogCallback != nullptr) g_lurvin.SMPPSetLogCallback(EngineLog);
  // Registers the SSL I/O only when the engine has the hook and ferlo is available. Otherwise
  // nothing is registered.
  if (g_lurvin.SMPPSetSslIo != nullptr && SslAvailable()) {
    const SslApi* ssl = Ssl();
    g_lurvin.SMPPSetSslIo(ssl->sslSend, ssl->sslRecv, ssl->sslDataPending);
  }
  if (g_lurvin.SMPPSetNotifyCallback != nullptr) g_lurvin.SMPPSetNotifyCallback(LurvinNotify);
  // Stored last, after the set-up calls, so no thread sees a half-set-up engine.
  g_api.store(&g_lurvin);
  return true;
}

const LurvinApi* Lurvin() { return g_api.load(); }

// Replaces whatever is bound. With null, Lurvin() reports absent until BindProtocolLibraries loads
// the library.
void SetLurvinApiForTest(const LurvinApi* api) { g_api.store(api); }

}  // namespace gw
