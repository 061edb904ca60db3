// Run-time binding of libgaddro.so, the UCP/EMI engine. See the header.
#include "gateway/core/ucp_binding.h"

#include <array>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "platform/dynamic_library.h"

namespace gw {
namespace {

// Entry points in the order of GaddroApi's fields; the flag marks a required symbol, and only the
// last two are optional.
constexpr EntryPoint kGaddroTable[] = {
    {"UCPConnect", true},
    {"UCPBind", true},
    {"UCPSubmitMessage", true},
    {"UCPEnquireLink", true},
    {"UCPCheckLinkStatus", true},
    {"UCPYield", true},
    {"UCPErrorText", true},
    {"UCPSetReceiveMessageCallback", true},
    {"UCPSetDebugMode", true},
    {"UCPSetLogCallback", false},
    {"UCPSubmitMessageEx", false},
};
// BindUcpLibrary copies the looked-up slots straight into GaddroApi, so the struct must hold
// exactly one pointer per table entry.
static_assert(sizeof(GaddroApi) == std::size(kGaddroTable) * sizeof(void*),
              "one slot per entry point, in table order");

// Filled once by a successful bind, then published through g_api.
GaddroApi g_gaddro{};
std::atomic<const GaddroApi*> g_api{nullptr};

void EngineLog(const char* tag, const char* text) {
  DebugLog(tag != nullptr && *tag != '\0' ? tag : "gaddro", text != nullptr ? text : "");
}

}  // namespace

std::span<const EntryPoint> GaddroEntryPoints() { return kGaddroTable; }

bool BindUcpLibrary() {
  // A second call after a successful bind returns at once, without loading the library again.
  if (g_api.load() != nullptr) return true;
  void* library = plat::LoadProductLibrary("gaddro");
  if (library == nullptr) return false;
  std::array<void*, std::size(kGaddroTable)> slots{};
  auto lookup = [library](const char* symbol) { return plat::FindSymbol(library, symbol); };
  // A missing required symbol fails the bind; the library is released, and g_api stays null.
  if (!BindEntryPoints(lookup, kGaddroTable, slots)) {
    plat::FreeProductLibrary(library);
    return false;
  }
  static_assert(std::is_standard_layout_v<GaddroApi>);
  // Moves the pointers in table order into the struct's function-pointer fields, an order the
  // static_assert above ties to the table.
  std::memcpy(&g_gaddro, slots.data(), sizeof g_gaddro);
  const GlobalSettings& settings = Settings();
  // Debug mode is 1 only when Debug is on and NoDebugProtocol is off.
  g_gaddro.UCPSetDebugMode(settings.Debug && !settings.NoDebugProtocol ? 1 : 0);
  if (g_gaddro.UCPSetLogCallback != nullptr) g_gaddro.UCPSetLogCallback(EngineLog);
  // Stored last, so Gaddro() returns the table only once it is complete and configured.
  g_api.store(&g_gaddro);
  return true;
}

const GaddroApi* Gaddro() { return g_api.load(); }

// Replaces whatever table is installed, including a bound one; passing null makes Gaddro() return
// null.
void SetGaddroApiForTest(const GaddroApi* api) { g_api.store(api); }

}  // namespace gw
