// Process-wide run state: stop flag, shared-memory bytes, control handler.
#include "common/runtime/process_state.h"

#include <atomic>

#include "common/strings/log.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace common {
namespace {

// Release on store and acquire on load: whatever a thread wrote before SetStopFlag is visible to a
// thread that reads true.
std::atomic<bool> g_stop{false};
// Null until main attaches its block; while null, SharedByte answers 0 and SetSharedByte drops the
// write.
std::atomic<volatile uint8_t*> g_shared{nullptr};

}  // namespace

bool StopRequested() { return g_stop.load(std::memory_order_acquire); }

const std::atomic<bool>* StopFlagAddress() { return &g_stop; }

void SetStopFlag() { g_stop.store(true, std::memory_order_release); }

bool SleepUnlessStopping(uint32_t ms) {
  constexpr uint32_t kStepMs = 100;
  // The last step is shortened: 250 ms sleeps 100, 100 and then 50. With ms 0 the loop is skipped
  // and only the flag is read.
  for (uint32_t slept = 0; slept < ms; slept += kStepMs) {
    if (StopRequested()) return false;
    plat::SleepMs(ms - slept < kStepMs ? ms - slept : kStepMs);
  }
  return !StopRequested();
}

void AttachSharedBlock(volatile uint8_t* bytes) { g_shared.store(bytes); }

uint8_t SharedByte(size_t index) {
  volatile uint8_t* bytes = g_shared.load();
  // An index at or past kShMemSize reads 0 instead of touching memory outside the 512-byte block.
  if (bytes == nullptr || index >= kShMemSize) return 0;
  return bytes[index];
}

void SetSharedByte(size_t index, uint8_t value) {
  volatile uint8_t* bytes = g_shared.load();
  if (bytes == nullptr || index >= kShMemSize) return;
  bytes[index] = value;
}

void HandlerRoutine(plat::ControlEvent event) {
  // Events not listed fall out of the switch and are ignored.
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

void TakeSharedBlock(plat::SharedBlock& block, const char* name) {
  // Only Ok returns. Each failure writes its reason to standard error and ends in FailStart, which
  // never returns.
  switch (block.Create(name, kShMemSize)) {
    case plat::SharedBlock::Result::Ok:
      AttachSharedBlock(block.data());
      return;
    case plat::SharedBlock::Result::AlreadyActive:
      plat::WriteStandardErrorNoWait(std::string(kProductBanner) +
                                     " is already active on this workstation.\n");
      break;
    case plat::SharedBlock::Result::CreateFailed:
      plat::WriteStandardErrorNoWait(
          "Error " + std::to_string(static_cast<unsigned long>(block.last_error())) +
          " creating shared memory area!\n");
      break;
    case plat::SharedBlock::Result::MapFailed:
      plat::WriteStandardErrorNoWait(
          "Error " + std::to_string(static_cast<unsigned long>(block.last_error())) +
          " opening shared memory area!\n");
      break;
  }
  FailStart();
}

void FailStart() {
  // The error lines above are written without waiting, so they are flushed here; the process exit
  // does not flush them.
  plat::FlushStandardError();
  plat::ExitProcess(-1);
}

void EnsureIniFile(const std::string& path) {
  if (plat::FileExists(path)) return;
  plat::File file;
  // OpenAlways creates the file when it is missing, leaving it with no content.
  plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareAll,
                 plat::Disposition::OpenAlways, file);
}

}  // namespace common
