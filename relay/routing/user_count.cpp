// The kept MMS user count. See the header.
#include "relay/routing/user_count.h"

#include <atomic>

#include "libs/quibdll/quibdll.h"

namespace relay {
namespace {
// -1 until the first load: a caller before main's load reads the store.
std::atomic<int64_t> g_count{-1};
}  // namespace

void RefreshMmsUserCount() { g_count.store(quibdll::QuibGetUserCount()); }

uint32_t MmsUserCount() {
  int64_t count = g_count.load();
  if (count < 0) {
    RefreshMmsUserCount();
    count = g_count.load();
  }
  return static_cast<uint32_t>(count);
}

}  // namespace relay
