// The thread registry and the busy-thread counter.
//
// A slot is taken under the registry lock: the description is written first,
// then the thread id is published, so a reader that finds the id sees the
// whole description. Lookups by id scan the table without the lock; a thread
// only ever clears its own slot.
#include "common/runtime/thread_registry.h"

#include <atomic>
#include <cstring>

#include "common/strings/log.h"
#include "platform/thread.h"

namespace common {
namespace {

// The role without the words every thread procedure starts with, so that
// the 15 bytes the kernel keeps tell threads apart ("ThreadProcessConnection"
// is "Connection", "InternalProcessSMPPConnection" "SMPPConnection").
std::string_view ShortThreadName(std::string_view description) {
  for (std::string_view word : {"Internal", "Thread", "Process"}) {
    if (description.size() > word.size() && description.substr(0, word.size()) == word) {
      description.remove_prefix(word.size());
    }
  }
  return description;
}

struct ThreadSlot {
  std::atomic<uint32_t> thread_id{0};
  char description[kMaxThreadDescription + 1] = {};
};

ThreadSlot g_slots[kThreadSlots];
plat::CriticalSection g_registry_lock;
std::atomic<uint32_t> g_busy_threads{0};
std::atomic<bool> g_trace{false};

// The calling thread's number; a cache of the table lookup.
thread_local uint32_t t_number = 0;

uint32_t FindSlot(uint32_t thread_id) {
  for (size_t i = 0; i < kThreadSlots; ++i) {
    if (g_slots[i].thread_id.load(std::memory_order_acquire) == thread_id) {
      return static_cast<uint32_t>(i + 1);
    }
  }
  return 0;
}

}  // namespace

uint32_t TakeThreadSlot(uint32_t thread_id, const char* description) {
  if (thread_id == 0) return 0;
  plat::Lock lock(g_registry_lock);
  for (size_t i = 0; i < kThreadSlots; ++i) {
    ThreadSlot& slot = g_slots[i];
    if (slot.thread_id.load(std::memory_order_relaxed) != 0) continue;
    size_t length = description == nullptr ? 0 : strnlen(description, kMaxThreadDescription);
    std::memcpy(slot.description, description == nullptr ? "" : description, length);
    slot.description[length] = '\0';
    slot.thread_id.store(thread_id, std::memory_order_release);
    return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

uint32_t FreeThreadSlot(uint32_t thread_id) {
  if (thread_id == 0) return 0;
  uint32_t number = FindSlot(thread_id);
  if (number != 0) g_slots[number - 1].thread_id.store(0, std::memory_order_release);
  return number;
}

const char* ThreadDescriptionForFault(uint32_t thread_id, uint32_t* number) {
  uint32_t found = thread_id == 0 ? 0 : FindSlot(thread_id);
  if (number != nullptr) *number = found;
  return found == 0 ? "" : g_slots[found - 1].description;
}

uint32_t AssignThreadNumber(const char* description) {
  t_number = TakeThreadSlot(plat::CurrentThreadId(), description);
  if (g_trace.load(std::memory_order_relaxed)) Log("AssignThreadNumber", description == nullptr ? "" : description);
  return t_number;
}

uint32_t GetThreadNumber() { return t_number; }

uint32_t ReleaseThreadNumber() {
  uint32_t id = plat::CurrentThreadId();
  uint32_t number = FindSlot(id);
  if (number != 0 && g_trace.load(std::memory_order_relaxed)) {
    Log("ReleaseThreadNumber", g_slots[number - 1].description);
  }
  FreeThreadSlot(id);
  t_number = 0;
  return number;
}

void SetThreadRegistryTrace(bool on) { g_trace.store(on, std::memory_order_relaxed); }

void IncrementBusyThreads() { g_busy_threads.fetch_add(1); }

void DecrementBusyThreads() {
  uint32_t busy = g_busy_threads.load();
  while (busy > 0 && !g_busy_threads.compare_exchange_weak(busy, busy - 1)) {
  }
}

uint32_t BusyThreads() { return g_busy_threads.load(); }

std::vector<std::string> RegisteredThreadDescriptions() {
  std::vector<std::string> out;
  plat::Lock lock(g_registry_lock);
  for (const ThreadSlot& slot : g_slots) {
    if (slot.thread_id.load(std::memory_order_acquire) != 0) out.emplace_back(slot.description);
  }
  return out;
}

ThreadFrame::ThreadFrame(const char* description) {
  IncrementBusyThreads();
  number_ = AssignThreadNumber(description);
  plat::SetCurrentThreadName(ShortThreadName(description != nullptr ? description : ""));
}

ThreadFrame::~ThreadFrame() {
  ReleaseThreadNumber();
  DecrementBusyThreads();
}

}  // namespace common
