// Process-wide run state: stop flag, shared-memory bytes, control handler.
#include "common/process_state.h"

#include <atomic>

#include "common/log.h"

namespace common {
namespace {

// The release store pairs with the acquire load, so a thread that sees the stop also sees what was
// written before SetStopFlag.
std::atomic<bool> g_stop{false};
// Null until AttachSharedBlock runs; until then, reads give 0 and writes are dropped.
std::atomic<volatile uint8_t*> g_shared{nullptr};

}  // namespace

bool StopRequested() { return g_stop.load(std::memory_order_acquire); }

void SetStopFlag() { g_stop.store(true, std::memory_order_release); }

void AttachSharedBlock(volatile uint8_t* bytes) { g_shared.store(bytes); }

// An index at or beyond kShMemSize also reads as 0, the same as an unattached block.
uint8_t SharedByte(size_t index) {
  volatile uint8_t* bytes = g_shared.load();
  if (bytes == nullptr || index >= kShMemSize) return 0;
  return bytes[index];
}

void SetSharedByte(size_t index, uint8_t value) {
  volatile uint8_t* bytes = g_shared.load();
  if (bytes == nullptr || index >= kShMemSize) return;
  bytes[index] = value;
}

// The four listed events each set the stop flag; any other event is ignored.
void HandlerRoutine(plat::ControlEvent event) {
  switch (event) {
    case plat::ControlEvent::CtrlC:
    case plat::ControlEvent::CtrlBreak:
    case plat::ControlEvent::Close:
    case plat::ControlEvent::Shutdown:
      SetStopFlag();
      Log("HandlerRoutine", "Initiating shutdown...");
      break;
  }
}

}  // namespace common
