// Socket input and output of one web connection, plain or through its
// ferlo SSL session: reading a whole request with its time limits and size
// cap, and the senders of replies and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/http/request_reader.h"
#include "libs/ferlo/ferlo_api.h"
#include "platform/file.h"
#include "platform/socket.h"

namespace gw {

// The shared request reader and its limits (common/http/request_reader.h).
using common::kMaxHeaderBytes;
using common::kMaxRequestBytes;
using common::kRequestIdleLimitMs;
using common::kSslReceiveSliceMs;
using common::SendCommand;

// Reads one request with common::ProcessRead: the shared caps, the idle
// limit of 180 s and [ORVIK] WebRequestTimeLimit for the whole request;
// bodies by Content-Length or chunked (handed on without the framing), and
// bytes behind the request dropped (one request is served per connection).
// True when the request is complete; it then holds its bytes' share of
// the requests' budget in share, which the caller keeps until it has
// answered.
bool ProcessRead(plat::Socket socket, FerloSession* ssl, std::string& request,
                 common::RequestShare& share);

// Sends an open file from its start in blocks of 16 KB, prefix (a header
// block, may be empty) in front of the first block. On a send failure logs
// "Error %08X (%u) sending response" under "SendAFile" and returns false.
// With a limit of 0 or more, at most that many bytes of the file are sent
// (the length a header announced, of a file that may still grow).
bool SendAFile(plat::Socket socket, FerloSession* ssl, plat::File& file,
               std::string_view prefix, int64_t limit = -1);

}  // namespace gw
