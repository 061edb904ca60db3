// The number of MMS users in the user store, kept for the routing decision
// (no local user can match while the store is empty). Loaded by main at
// start and refreshed by the supervisor's per-minute work; read by any
// thread (atomic).
//
// Only an answer of the store is kept: a count the store could not give
// leaves none, so that the next use asks again instead of taking every
// user for not local until the next refresh.
#pragma once

#include <cstdint>

#include "libs/quibdll/quibdll.h"

namespace relay {

// Reads quibdll::QuibLookUpUserCount into the kept count (none kept when
// the store failed).
void RefreshMmsUserCount();
// Whether the store holds users: kFound (some), kNotFound (none), kFailed
// (none kept and the store could not be read now).
quibdll::Lookup MmsUsersPresent();

}  // namespace relay
