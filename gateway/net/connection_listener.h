// The gateway's names for the shared acceptor threads (common/runtime/connection_listener.h),
// with its limits from [ORVIK] MaxConnectionsPerPort and MaxConnectionsPerAddress.
#pragma once

#include "common/runtime/connection_listener.h"

namespace gw {

using common::ConnectionLimits;
using common::ConnectionProcedure;
using common::kMaxIdleAcceptors;
using common::RunConnectionListener;

// The limits of [ORVIK] MaxConnectionsPerPort and MaxConnectionsPerAddress.
ConnectionLimits ConnectionLimitsFromSettings();

// RunConnectionListener with the limits of the settings.
void RunConnectionListener(plat::Socket listener, const char* thread_name, const char* tag,
                           ConnectionProcedure procedure);

}  // namespace gw
