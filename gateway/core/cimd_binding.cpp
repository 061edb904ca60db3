// Run-time binding of libhespel.so, the CIMD2 engine. See the header.
#include "gateway/core/cimd_binding.h"

#include <array>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "platform/dynamic_library.h"

namespace gw {
namespace {

// Symbol names follow the order of HespelApi's fields, and true marks a required entry. The slots
// are copied over the struct by position, so reordering one without the other binds the wrong
// functions.
constexpr EntryPoint kHespelTable[] = {
    {"CIMDConnect", true},
    {"CIMDBind", true},
    {"CIMDSubmitMessage", true},
    {"CIMDEnquireLink", true},
    {"CIMDCheckLinkStatus", true},
    {"CIMDYield", true},
    {"CIMDErrorText", true},
    {"CIMDSetReceiveMessageCallback", true},
    {"CIMDSetReceiveMessageCallbackEx", false},
    {"CIMDSetDebugMode", true},
    {"CIMDSetLogCallback", false},
    {"CIMDSubmitMessageEx", false},
};
// Catches a count mismatch only, not a change of order.
static_assert(sizeof(HespelApi) == std::size(kHespelTable) * sizeof(void*),
              "one slot per entry point, in table order");

HespelApi g_hespel{};
// Stays null until binding completes. It is stored only after every field is set and the debug
// mode and log callback are applied, so Hespel never returns a half-filled table.
std::atomic<const HespelApi*> g_api{nullptr};

void EngineLog(const char* tag, const char* text) {
  DebugLog(tag != nullptr && *tag != '\0' ? tag : "hespel", text != nullptr ? text : "");
}

}  // namespace

std::span<const EntryPoint> HespelEntryPoints() { return kHespelTable; }

bool BindCimdLibrary() {
  if (g_api.load() != nullptr) return true;
  void* library = plat::LoadProductLibrary("hespel");
  if (library == nullptr) return false;
  std::array<void*, std::size(kHespelTable)> slots{};
  auto lookup = [library](const char* symbol) { return plat::FindSymbol(library, symbol); };
  // A missing required symbol releases the library; missing optional ones leave null slots.
  if (!BindEntryPoints(lookup, kHespelTable, slots)) {
    plat::FreeProductLibrary(library);
    return false;
  }
  static_assert(std::is_standard_layout_v<HespelApi>);
  std::memcpy(&g_hespel, slots.data(), sizeof g_hespel);
  const GlobalSettings& settings = Settings();
  g_hespel.CIMDSetDebugMode(settings.Debug && !settings.NoDebugProtocol ? 1 : 0);
  // The log callback entry point is optional, hence the null check.
  if (g_hespel.CIMDSetLogCallback != nullptr) g_hespel.CIMDSetLogCallback(EngineLog);
  g_api.store(&g_hespel);
  return true;
}

const HespelApi* Hespel() { return g_api.load(); }

// Replaces the published pointer without binding; g_hespel is not changed.
void SetHespelApiForTest(const HespelApi* api) { g_api.store(api); }

}  // namespace gw
