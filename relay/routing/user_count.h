// The number of MMS users in the user store, kept for the routing decision
// (no local user can match while the store is empty). Loaded by main at
// start and refreshed by the supervisor's per-minute work; read by any
// thread (atomic).
#pragma once

#include <cstdint>

namespace relay {

// Reads quibdll::QuibGetUserCount into the kept count.
void RefreshMmsUserCount();
uint32_t MmsUserCount();

}  // namespace relay
