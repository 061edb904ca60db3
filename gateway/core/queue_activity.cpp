// Wake-ups of idle connection threads. See the header.
//
// The publisher increments the count and then looks for waiters; a waiter
// registers and then compares the count with what it saw before listing
// its queue. Both steps are sequentially consistent, so either the
// publisher finds the waiter or the waiter finds the new count.
#include "gateway/core/queue_activity.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "common/queue/queue_file_writer.h"
#include "platform/wake_event.h"

namespace gw {
namespace {

std::atomic<uint64_t> g_count{0};
std::atomic<int> g_waiting{0};
std::mutex g_mutex;
std::vector<plat::WakeEvent*> g_waiters;  // under g_mutex
std::once_flag g_hook_once;

// Publications count from the first look at the count or the first wait.
void InstallHook() {
  std::call_once(g_hook_once, [] { common::SetQueueFilePublishedHook(&SignalQueueActivity); });
}

plat::WakeEvent& ThreadWakeEvent() {
  thread_local plat::WakeEvent event;
  return event;
}

}  // namespace

void SignalQueueActivity() {
  g_count.fetch_add(1);
  if (g_waiting.load() == 0) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (plat::WakeEvent* waiter : g_waiters) waiter->Signal();
}

uint64_t QueueActivityCount() {
  InstallHook();
  return g_count.load();
}

QueueActivityWait::QueueActivityWait(uint64_t seen) {
  InstallHook();
  plat::WakeEvent& event = ThreadWakeEvent();
  if (event.valid()) {
    event.Drain();
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_waiters.push_back(&event);
    }
    g_waiting.fetch_add(1);
    fd_ = event.fd();
  }
  already_ = g_count.load() != seen;
}

QueueActivityWait::~QueueActivityWait() {
  if (fd_ < 0) return;
  plat::WakeEvent& event = ThreadWakeEvent();
  g_waiting.fetch_sub(1);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_waiters.erase(std::find(g_waiters.begin(), g_waiters.end(), &event));
  }
  event.Drain();
}

bool QueueActivityWait::Sleep(uint32_t ms) {
  if (already_) return true;
  return plat::WaitForWake(fd_, ms);
}

}  // namespace gw
