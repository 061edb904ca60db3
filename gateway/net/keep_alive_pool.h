// The gateway's keep-alive pool: one pool (common/http/keep_alive_pool.h) where
// idle connections of the accounting callbacks wait for the next request,
// and the connection record by the names the gateway has always used.
#pragma once

#include <string>

#include "common/http/keep_alive_pool.h"

namespace gw {

using common::CloseKeepAlive;
using common::KeepAliveConnection;
using common::KeepAliveKey;

// Returns a connection to the pool (common::KeepAlivePool::Release).
void ReleaseKeepAlive(KeepAliveConnection& connection);

// The oldest usable pooled connection of key (common::KeepAlivePool::Get),
// logged under "GetAccountingKeepAlive".
bool GetAccountingKeepAlive(const std::string& key, KeepAliveConnection& out);

// The pool itself, for common::FetchCallbackUrl.
common::KeepAlivePool& AccountingKeepAlivePool();

// Shutdown: closes every pooled connection.
void DrainKeepAlivePool();

}  // namespace gw
