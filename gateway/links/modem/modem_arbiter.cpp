// The in-process modem arbiter; see modem_arbiter.h.
#include "gateway/links/modem/modem_arbiter.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "common/runtime/library_binding.h"
#include "common/strings/strings.h"

namespace gw::modem {

namespace {

// Per-modem record: holder is the handle that has the modem (0 when free), and waiting counts the
// callers blocked in ModemAllocate for it.
struct ModemState {
  ModemHandle holder = 0;
  unsigned waiting = 0;
};

std::mutex g_mutex;
std::condition_variable g_released;
std::map<std::string, ModemState> g_modems;  // by upper-case name
// Maps each live handle back to its modem key, so release and request checks need only the handle.
std::map<ModemHandle, std::string> g_handles;
// Handles come from pre-increment, so the first is 1 and 0 keeps its meaning of "not allocated".
ModemHandle g_next_handle = 0;

std::string Key(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = common::ToUpperChar(c);
  return key;
}

}  // namespace

ModemHandle ModemAllocate(const std::string& name, unsigned wait_seconds,
                          const std::atomic<bool>* stop) {
  const std::string key = Key(name);
  std::unique_lock<std::mutex> lock(g_mutex);
  // operator[] creates a free record the first time a name is used.
  ModemState& state = g_modems[key];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  // Counted before the loop, so the current holder's ModemRequested sees this caller while it
  // sleeps in wait_for.
  ++state.waiting;
  // Rechecked after every wake: notify_all wakes all waiters, and only the first to retake the
  // mutex finds holder 0.
  while (state.holder != 0) {
    if ((stop != nullptr && stop->load()) || std::chrono::steady_clock::now() >= deadline) {
      --state.waiting;
      return 0;
    }
    // Short rounds so that the stop flag is seen.
    g_released.wait_for(lock, std::chrono::milliseconds(200));
  }
  --state.waiting;
  state.holder = ++g_next_handle;
  g_handles[state.holder] = key;
  return state.holder;
}

bool ModemRequested(ModemHandle handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto it = g_handles.find(handle);
  if (it == g_handles.end()) return false;
  // A handle is always the holder of its modem, so any waiting count above zero is someone else.
  return g_modems[it->second].waiting > 0;
}

void ModemRelease(ModemHandle handle) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_handles.find(handle);
    if (it == g_handles.end()) return;
    g_modems[it->second].holder = 0;
    g_handles.erase(it);
  }
  // Notified after the lock is dropped, so woken waiters can take the mutex at once.
  g_released.notify_all();
}

ModemHandle PoolAllocate(const std::string& name, unsigned wait_seconds, const std::atomic<bool>* stop) {
  // When the library binding yields an API, its pool handles every call and the in-process maps
  // are never touched.
  if (const common::WapApi* wap = common::Wap()) return wap->ModemAllocate(name.c_str(), wait_seconds, stop);
  return ModemAllocate(name, wait_seconds, stop);
}

bool PoolRequested(ModemHandle handle) {
  if (const common::WapApi* wap = common::Wap()) {
    return handle != 0 && wap->ModemRequested(static_cast<uintptr_t>(handle)) != 0;
  }
  return ModemRequested(handle);
}

void PoolRelease(ModemHandle handle) {
  if (const common::WapApi* wap = common::Wap()) {
    if (handle != 0) wap->ModemRelease(static_cast<uintptr_t>(handle));
    return;
  }
  ModemRelease(handle);
}

}  // namespace gw::modem
