// The slot table of the page and service prefixes. See the header.
#include "relay/phone/prefix_handlers.h"

#include <atomic>

namespace relay {
namespace {

constexpr size_t kSlots = static_cast<size_t>(PrefixSlot::Count);

struct SlotText {
  std::string_view prefix;
  std::string_view handler;
};

// Rows follow PrefixSlot order, since Index uses the slot value as the row.
constexpr SlotText kSlotTexts[kSlots] = {
    {"/ADMIN", "ProcessAdminRequest"},   {"/PASSWORD", "ProcessPasswordRequest"},
    {"/SIGNUP", "ProcessSignupRequest"}, {"/USER", "ProcessUserRequest"},
    {"/PROVISION?", "ProcessProvisionRequest"}, {"/mm7", "ProcessMM7Request"},
};

// Zero-initialised, so every slot starts empty until a setter fills it.
std::atomic<PrefixHandler> g_handlers[kSlots] = {};
std::atomic<PrefixHeadJudge> g_judges[kSlots] = {};

size_t Index(PrefixSlot slot) {
  size_t i = static_cast<size_t>(slot);
  // An out-of-range value falls back to row 0 instead of reading past the arrays, so
  // PrefixOf(Count) gives Admin's text.
  return i < kSlots ? i : 0;
}

}  // namespace

std::string_view PrefixOf(PrefixSlot slot) { return kSlotTexts[Index(slot)].prefix; }

std::string_view PrefixHandlerName(PrefixSlot slot) { return kSlotTexts[Index(slot)].handler; }

void SetPrefixHandler(PrefixSlot slot, PrefixHandler handler) {
  if (slot == PrefixSlot::Count) return;
  // The release store pairs with the getter's acquire load, so a handler stored at start is seen
  // by every later reader thread.
  g_handlers[Index(slot)].store(handler, std::memory_order_release);
}

PrefixHandler GetPrefixHandler(PrefixSlot slot) {
  // Count is not a slot: the setters ignore it and the getters return null.
  if (slot == PrefixSlot::Count) return nullptr;
  return g_handlers[Index(slot)].load(std::memory_order_acquire);
}

void SetPrefixHeadJudge(PrefixSlot slot, PrefixHeadJudge judge) {
  if (slot == PrefixSlot::Count) return;
  g_judges[Index(slot)].store(judge, std::memory_order_release);
}

PrefixHeadJudge GetPrefixHeadJudge(PrefixSlot slot) {
  if (slot == PrefixSlot::Count) return nullptr;
  return g_judges[Index(slot)].load(std::memory_order_acquire);
}

}  // namespace relay
