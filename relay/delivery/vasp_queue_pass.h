// The pass of route recipients: VASP queue entries for the route workers,
// split at MaxRecipsPerMMS recipients an entry. Internal to the engine.
#pragma once

#include <cstddef>

#include "common/queue/queue_file_writer.h"
#include "relay/delivery/phone_pass.h"

namespace relay {

// Places the entries in batch (committed by the caller); the number of
// recipients placed. The recipients of an entry that could not be written
// are logged FAILED in the transaction log.
size_t VaspQueuePass(DeliveryCall& call, common::QueueFileBatch& batch);

}  // namespace relay
