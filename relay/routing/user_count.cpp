// The kept MMS user count. See the header.
#include "relay/routing/user_count.h"

#include <atomic>

namespace relay {
namespace {
// -1 while no count is kept (before the first load, after a failed one):
// a caller then reads the store, as it does while the count kept is 0.
std::atomic<int64_t> g_count{-1};

quibdll::Lookup Refresh() {
  uint32_t count = 0;
  const quibdll::Lookup answer = quibdll::QuibLookUpUserCount(count);
  g_count.store(answer == quibdll::Lookup::kFailed ? -1 : static_cast<int64_t>(count));
  return answer;
}
}  // namespace

void RefreshMmsUserCount() { Refresh(); }

quibdll::Lookup MmsUsersPresent() {
  const int64_t count = g_count.load();
  if (count <= 0) return Refresh();
  return quibdll::Lookup::kFound;
}

}  // namespace relay
