// The relay's HTTP client: RetrieveURL and HttpResponseWait are the client
// both programs share (common/http/http_client.h, common/runtime/http_response.h); here
// are the relay's three keep-alive pools, for the SMS accounting, MMS
// accounting and MMS routing callbacks, and HttpReceiveContent. Safe from
// any thread: a connection taken from a pool belongs to the taker until it
// is released. No files.
#pragma once

#include <cstdint>
#include <string>

#include "common/http/http_client.h"
#include "common/http/keep_alive_pool.h"
#include "common/runtime/http_response.h"
#include "platform/socket.h"

namespace relay {

using common::HttpFetch;
using common::HttpResponseWait;
using common::KeepAliveConnection;
using common::KeepAliveKeyForUrl;
using common::RetrieveURL;

// Each wait of HttpReceiveContent for more bytes.
inline constexpr uint32_t kReceiveContentTimeoutSeconds = 120;

enum class KeepAlivePoolKind { kSmsAccounting, kMmsAccounting, kMmsRouting };

// The oldest usable pooled connection of key in the pool of that callback
// (common::KeepAlivePool::Get, logged under the function's name); false,
// with out empty, when the pool holds none.
bool GetSmsAccountingKeepAlive(const std::string& key, KeepAliveConnection& out);
bool GetMmsAccountingKeepAlive(const std::string& key, KeepAliveConnection& out);
bool GetMmsRoutingKeepAlive(const std::string& key, KeepAliveConnection& out);

// The pool itself, for common::FetchCallbackUrl.
common::KeepAlivePool& KeepAlivePoolOf(KeepAlivePoolKind pool);

// Puts a connection back into the pool of its callback once its request is
// done (closed instead when it is no longer usable); the record is emptied.
void ReleaseKeepAlive(KeepAlivePoolKind pool, KeepAliveConnection& connection);

// Connections waiting in one pool now.
size_t KeepAlivePoolSize(KeepAlivePoolKind pool);

// Shutdown: closes every connection of the three pools.
void CloseKeepAlivePools();

// Reads one HTTP message from a plain socket into content: the header block
// and the body its Content-Length announces (or, without one, what comes
// until the peer closes; a chunked body is de-chunked). Each wait for more
// bytes is kReceiveContentTimeoutSeconds. False, with a log line under
// "HttpReceiveContent", when the message did not arrive whole (a body
// shorter than its Content-Length among them).
bool HttpReceiveContent(plat::Socket socket, std::string& content);

}  // namespace relay
