// Reading HTTP responses (common/runtime/http_response.h), by the names the gateway
// has always used.
#pragma once

#include "common/runtime/http_response.h"

namespace gw {

using common::kMaxHttpResponse;
using common::GetHttpHeaderLength;
using common::GetHttpHeader;
using common::IsHttpStatusLine;
using common::HttpChunkComplete;
using common::HttpChunkStrip;
using common::WaitSocketReadable;
using common::HttpResponseWait;

}  // namespace gw
