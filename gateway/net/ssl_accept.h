// The gateway's name for the server side of TLS (common/runtime/ssl_accept.h).
#pragma once

#include "common/runtime/ssl_accept.h"

namespace gw {

using common::AcceptSslSession;

}  // namespace gw
