// The number of MMS users in the user store, kept for the routing decision
// (no local user can match while the store is empty). Loaded by main at
// start and refreshed by the supervisor's per-minute work; read by any
// thread (atomic).
//
// Only an answer of the store is kept: a count the store could not give
// leaves none, so that the next use asks again instead of taking every
// user for not local until the next refresh. A count of none is not
// trusted either: a user made since (provisioning, sign-up, the other
// program) is local at its first message, so while none are kept each use
// asks the store again (reading an empty store is cheap).
#pragma once

#include <cstdint>

#include "libs/quibdll/quibdll.h"

namespace relay {

// Reads quibdll::QuibLookUpUserCount into the kept count (none kept when
// the store failed).
void RefreshMmsUserCount();
// Whether the store holds users: kFound (some kept, or some now), kNotFound
// (none now), kFailed (the store could not be read now).
quibdll::Lookup MmsUsersPresent();

}  // namespace relay
