// One scan of the VASP queue by one route worker: which entries it takes,
// which of their recipients are its route's, the batches it hands to the
// route's branch, settling each entry after its batches (retry record,
// final failure), backing the route off after connection failures and the
// route's error alert. Runs on the worker's thread; entries are claimed one
// at a time (common::ClaimQueueFile), so workers never share one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "relay/routes/route_types.h"

namespace relay {

// One pass over the queue directory and one level of batch directories;
// returns with state.progress_count set.
void ScanVaspQueue(RouteWorkerState& state);

// Whether a [Recipients] value belongs to route: with a "/TYPE=VASP:"
// route list, when one of its ":"-separated names is route (without regard
// to case); the address (suffix cut) goes to address and has_list tells
// whether there was a list.
bool RecipientNamesRoute(std::string_view value, std::string_view route, std::string& address,
                         bool& has_list);

// Fails, as a worker fails what it cannot deliver ("Rejected" report to
// the sender, a FAILED transaction line), every recipient of an entry past
// the workers' RetryMaxAge whose route list names no route that exists: no
// worker would ever take it. An entry left with no recipient is deleted.
// Entries a worker holds are passed over. Returns the recipients failed.
size_t FailEntriesOfMissingRoutes();

// The entry's sidecar: the path with everything from its last "." replaced
// by ".INI" (appended when the name has no ".").
std::string VaspQueueSidecarPath(const std::string& mms_path);

}  // namespace relay
