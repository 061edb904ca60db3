// The HTTP client (common/http/http_client.h), by the names the gateway has
// always used; the gateway's keep-alive pool is in keep_alive_pool.h.
#pragma once

#include "common/http/http_client.h"
#include "gateway/net/keep_alive_pool.h"

namespace gw {

using common::HttpFetch;
using common::KeepAliveKeyForUrl;
using common::kMaxRedirectDepth;
using common::RetrieveURL;
using common::UrlHost;

}  // namespace gw
