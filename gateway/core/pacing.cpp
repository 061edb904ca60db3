// Pacing, named in-use counters and socket activity.
#include "gateway/core/pacing.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "gateway/core/process_state.h"
#include "platform/thread.h"

namespace gw {
namespace {

// Guards g_counters; pointers handed out stay valid after unlock because entries are never erased
// and unique_ptr keeps each record at one address.
std::mutex g_counter_mutex;
// Keyed by the lower-case name; records are never freed while running.
std::unordered_map<std::string, std::unique_ptr<NamedCounter>> g_counters;

// One entry per listed socket, kept until RemoveSocketActivity.
struct SocketActivity {
  uint32_t tick = 0;
  bool close_requested = false;
};
std::mutex g_socket_mutex;
std::unordered_map<plat::Socket, SocketActivity> g_sockets;

// The unsigned char cast keeps tolower defined for bytes above 127.
std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

uint32_t WaitForInterval(uint32_t interval_ms, uint32_t start_tick) {
  if (interval_ms == 0) return plat::TickCount();
  // Caps the loop at two 1 ms sleeps per millisecond asked for, so a 5 ms wait stops after 10
  // sleeps even if the tick count lags.
  uint64_t max_steps = 2ull * interval_ms;
  for (uint64_t steps = 0; steps < max_steps && !StopRequested() &&
                           plat::TickCount() - start_tick < interval_ms;
       ++steps) {
    plat::SleepMs(1);
  }
  return plat::TickCount();
}

bool IntervalElapsed(uint32_t interval_ms, uint32_t& tick) {
  uint32_t now = plat::TickCount();
  // Unsigned subtraction survives the wrap: tick 0xFFFFFFF0 and now 0x10 give 32 elapsed ms.
  if (interval_ms != 0 && now - tick < interval_ms) return false;
  tick = now;
  return true;
}

NamedCounter* FindNamedCounter(std::string_view name) {
  // The key is lowered before locking, so "ABC" and "abc" share one record.
  std::string key = LowerCase(name);
  std::lock_guard<std::mutex> lock(g_counter_mutex);
  auto it = g_counters.find(key);
  return it == g_counters.end() ? nullptr : it->second.get();
}

NamedCounter* AddNamedCounterUse(std::string_view name) {
  std::string key = LowerCase(name);
  std::lock_guard<std::mutex> lock(g_counter_mutex);
  // operator[] inserts an empty pointer on first use; the record then keeps the name as first
  // given.
  std::unique_ptr<NamedCounter>& record = g_counters[key];
  if (!record) record = std::make_unique<NamedCounter>(std::string(name));
  record->uses.fetch_add(1);
  return record.get();
}

void ReleaseNamedCounterUse(NamedCounter* record) {
  if (record == nullptr) return;
  int32_t uses = record->uses.load();
  // Retries the swap until it lands, and stops at 0 so extra releases never push the count
  // negative.
  while (uses > 0 && !record->uses.compare_exchange_weak(uses, uses - 1)) {
  }
}

void AddSocketActivity(plat::Socket socket) {
  std::lock_guard<std::mutex> lock(g_socket_mutex);
  // operator[] lists an unknown socket with fresh values.
  SocketActivity& activity = g_sockets[socket];
  activity.tick = plat::TickCount();
  activity.close_requested = false;
}

void TouchSocketActivity(plat::Socket socket) {
  std::lock_guard<std::mutex> lock(g_socket_mutex);
  auto it = g_sockets.find(socket);
  if (it != g_sockets.end()) it->second.tick = plat::TickCount();
}

void RequestSocketClose(plat::Socket socket) {
  std::lock_guard<std::mutex> lock(g_socket_mutex);
  auto it = g_sockets.find(socket);
  if (it != g_sockets.end()) it->second.close_requested = true;
}

uint32_t GetSocketActivity(plat::Socket socket) {
  std::lock_guard<std::mutex> lock(g_socket_mutex);
  auto it = g_sockets.find(socket);
  // An unlisted socket reads as tick 0, which a caller cannot tell from a real tick of 0.
  return it == g_sockets.end() ? 0 : it->second.tick;
}

bool IsSocketCloseRequested(plat::Socket socket) {
  std::lock_guard<std::mutex> lock(g_socket_mutex);
  auto it = g_sockets.find(socket);
  return it != g_sockets.end() && it->second.close_requested;
}

void RemoveSocketActivity(plat::Socket socket) {
  std::lock_guard<std::mutex> lock(g_socket_mutex);
  g_sockets.erase(socket);
}

}  // namespace gw
