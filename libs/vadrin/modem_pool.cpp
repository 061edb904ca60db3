// The modem pool of libvadrin.so: ModemAllocate, ModemRequested and
// ModemRelease. Writes "MODEMS/<NAME>.LCK" (held with an exclusive lock by
// the modem's holder) and "MODEMS/<NAME>.WANT" (held with shared locks by
// those waiting for it) under the data root; every thread of both programs
// that uses modems goes through here. The files stay; only the locks mean
// anything, and the kernel drops them with a process that dies.
#include <cctype>
#include <chrono>
#include <memory>
#include <string>

#include "common/runtime/vadrin_api.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/lock_file.h"
#include "platform/thread.h"

namespace vadrin {
namespace {

constexpr uint32_t kPollMs = 100;

struct Holder {
  plat::LockFile lock;
  std::string want_path;
};

// The file name of a modem: upper case (callers compare names without
// regard to case), ':', '/' and '\' as '-'; empty for a name that cannot be one.
std::string ModemFileName(const char* modem) {
  if (modem == nullptr || modem[0] == '\0' || modem[0] == '.') return "";
  std::string name;
  for (const char* p = modem; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) return "";
    name += (c == ':' || c == '/' || c == '\\') ? '-' : static_cast<char>(std::toupper(c));
  }
  return name.size() <= 200 ? name : "";
}

bool Stopping(const void* stop) {
  return stop != nullptr && __atomic_load_n(static_cast<const bool*>(stop), __ATOMIC_ACQUIRE);
}

}  // namespace
}  // namespace vadrin

extern "C" VADRIN_EXPORT uintptr_t ModemAllocate(const char* modem, unsigned seconds, const void* stop) {
  const std::string name = vadrin::ModemFileName(modem);
  if (name.empty()) return 0;
  const std::string folder = pradlo::GetProgramDataDirectory() + "MODEMS/";
  auto holder = std::make_unique<vadrin::Holder>();
  holder->want_path = folder + name + ".WANT";
  const std::string lock_path = folder + name + ".LCK";
  if (holder->lock.Acquire(lock_path)) return reinterpret_cast<uintptr_t>(holder.release());
  // Wait where the holder sees it, until the modem comes free.
  plat::File want;
  plat::OpenFile(holder->want_path, plat::Access::Read, plat::Share::ShareRead, plat::Disposition::OpenAlways, want);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!vadrin::Stopping(stop) && std::chrono::steady_clock::now() < deadline) {
    plat::SleepMs(vadrin::kPollMs);
    if (holder->lock.Acquire(lock_path)) return reinterpret_cast<uintptr_t>(holder.release());
  }
  return 0;
}

extern "C" VADRIN_EXPORT int ModemRequested(uintptr_t handle) {
  if (handle == 0) return 0;
  return plat::IsLockHeld(reinterpret_cast<vadrin::Holder*>(handle)->want_path) ? 1 : 0;
}

extern "C" VADRIN_EXPORT int ModemRelease(uintptr_t handle) {
  if (handle == 0) return 0;
  delete reinterpret_cast<vadrin::Holder*>(handle);
  return 1;
}
