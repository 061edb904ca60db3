// The per-route send throttle.
#include "relay/routes/send_throttle.h"

#include <atomic>

#include "common/runtime/process_state.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"

namespace relay {
namespace {

// SendLimit text is cut to this many characters before it is parsed.
constexpr size_t kMaxSendLimit = 999;

// Guards g_list. Acquire and release hold it, but the tick delay and last_send are read without
// it.
std::mutex g_list_lock;
// Singly linked list with one record per route, route names compared without regard to case,
// newest record at the head.
VaspThrottle* g_list = nullptr;

}  // namespace

// Digits before an optional "/" are messages, digits after it are seconds. Spaces are allowed only
// before the "/". For example, "5 /10" gives messages 5 and seconds 10, so 10 * 1000 / 5 = 2000
// ms.
uint32_t SendLimitTickDelay(std::string_view text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
  size_t pos = 0;
  uint64_t messages = 0;
  // Reading stops once messages reaches 1000000000, so messages stays below about 1e10 and no
  // overflow is possible. Any digits left unread also keep the "/" from being seen.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && messages < 1000000000) {
    messages = messages * 10 + static_cast<uint64_t>(text[pos++] - '0');
  }
  while (pos < text.size() && text[pos] == ' ') ++pos;
  uint64_t seconds = 1;
  if (pos < text.size() && text[pos] == '/') {
    ++pos;
    uint64_t value = 0;
    // This cap keeps seconds at most 9999999, so seconds * 1000 fits easily in 64 bits.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && value < 1000000) {
      value = value * 10 + static_cast<uint64_t>(text[pos++] - '0');
    }
    // A missing or 0 seconds count as 1. "2/0" gives 1000 / 2 = 500, and "3/" gives 1000 / 3 = 333
    // after integer division.
    if (value != 0) seconds = value;
  }
  if (messages == 0) return 0;
  uint64_t delay = seconds * 1000 / messages;
  // "1/9999999" gives 9999999000 ms, which is over the 32-bit range and is clamped to UINT32_MAX.
  return delay > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(delay);
}

// Finds the route's record and counts one more reference. A new record stores at most 249
// characters of the name.
VaspThrottle* AcquireVASPThrottle(std::string_view route) {
  std::lock_guard<std::mutex> lock(g_list_lock);
  for (VaspThrottle* t = g_list; t != nullptr; t = t->next) {
    if (common::EqualsNoCase(t->route, route)) {
      ++t->references;
      return t;
    }
  }
  auto* t = new VaspThrottle;
  t->route = std::string(route.substr(0, 249));
  t->references = 1;
  t->next = g_list;
  g_list = t;
  return t;
}

void ReleaseVASPThrottle(std::string_view route) {
  std::lock_guard<std::mutex> lock(g_list_lock);
  // Walking a pointer to each link lets the head and inner records be unlinked the same way. A
  // route with no record changes nothing, and references never drop below zero.
  for (VaspThrottle** link = &g_list; *link != nullptr; link = &(*link)->next) {
    VaspThrottle* t = *link;
    if (!common::EqualsNoCase(t->route, route)) continue;
    if (t->references > 0) --t->references;
    if (t->references == 0) {
      *link = t->next;
      delete t;
    }
    return;
  }
}

void LoadVASPOutTickDelay(VaspThrottle* throttle, const std::string& vasp_ini) {
  if (throttle == nullptr) return;
  std::string limit = pradlo::IniGetString(vasp_ini, "VASP", "SendLimit");
  if (limit.size() > kMaxSendLimit) limit.resize(kMaxSendLimit);
  uint32_t delay = SendLimitTickDelay(limit);
  // tick_delay is read by waiting workers without a lock, so it is stored through an atomic view.
  // Only a changed value is stored and logged.
  std::atomic_ref<uint32_t> current(throttle->tick_delay);
  if (current.load() != delay) {
    current.store(delay);
    DebugLogF("LoadVASPOutTickDelay", "%s Tick Delay = %u", throttle->route.c_str(), delay);
  }
}

void WaitVASPThrottle(VaspThrottle* throttle) {
  if (throttle == nullptr) return;
  uint32_t delay = std::atomic_ref<uint32_t>(throttle->tick_delay).load();
  if (delay == 0) return;
  // One mutex per route lines that route's workers up, so each measures from the send before it.
  // Routes never share a mutex.
  std::lock_guard<std::mutex> turn(throttle->turn);
  uint64_t steps = 0;
  // Tick subtraction in 32 bits stays right across a wrap. Each step sleeps at least 1 ms, so a
  // delay of 300 waits at most 600 steps.
  while (static_cast<uint32_t>(plat::TickCount() - throttle->last_send) < delay &&
         steps < 2ull * delay && !common::StopRequested()) {
    plat::SleepMs(1);
    ++steps;
  }
  // Marked while the turn is still held, so the next worker waits a full delay from this send.
  throttle->last_send = plat::TickCount();
}

}  // namespace relay
