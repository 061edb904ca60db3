// The protocol branches of the route workers, registered once at start
// before the workers start (relay/routes/route_branches.h). They start no
// threads of their own.
#pragma once

namespace relay {

void RegisterRouteBranches();

}  // namespace relay
