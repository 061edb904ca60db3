// The pass of route recipients: VASP queue entries for the route workers,
// split at MaxRecipsPerMMS recipients an entry. Internal to the engine.
#pragma once

#include "common/queue_file_writer.h"
#include "relay/delivery/phone_pass.h"

namespace relay {

// Places the entries in batch (committed by the caller). False when an
// entry could not be written; its recipients are logged FAILED in the
// transaction log, and the engine's result does not change.
bool VaspQueuePass(DeliveryCall& call, common::QueueFileBatch& batch);

}  // namespace relay
