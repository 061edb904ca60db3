// The route threads: ThreadStartVASPQ keeps ThreadCount workers running for
// every route directory VASPOUT/<route>/ (checked every 7 s);
// ThreadProcessVASPQ is the worker of one slot, which holds the slot's lock
// file (VASPQ.LCK, VASPQ<n>.LCK) while it lives, reloads the route's
// VASP.INI when its modification time changes, scans the queue, and keeps
// or closes its kept connection between scans. Both end at the stop flag;
// every wait sees it within a second.
#pragma once

#include <string>

namespace relay {

void ThreadStartVASPQ();
// argument: the route name, or the route name, "," and the slot number.
void ThreadProcessVASPQ(const std::string& argument);

}  // namespace relay
