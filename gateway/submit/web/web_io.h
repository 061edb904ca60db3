// Socket input and output of one web connection, plain or through its
// ferlo SSL session: reading a whole request with its time limits and size
// cap, and the senders of replies and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "libs/ferlo/ferlo_api.h"
#include "platform/file.h"
#include "platform/socket.h"

namespace gw {

// The largest request read, body included (room for MMS uploads). A
// request that grows past it is dropped unanswered.
inline constexpr size_t kMaxRequestBytes = 32u * 1024 * 1024;
// The largest header block read (request line and header lines). A longer
// one is answered "431 Request Header Fields Too Large" and dropped.
inline constexpr size_t kMaxHeaderBytes = 64u * 1024;
// A request whose client sends nothing for this long is dropped.
inline constexpr uint32_t kRequestIdleLimitMs = 180000;
// The receive limit of an SSL connection's socket: a read that finds only
// part of a TLS record gives up after this long and is tried again.
inline constexpr uint32_t kSslReceiveSliceMs = 1000;

// Reads one request into request: until its header block has ended and the
// body that Content-Length announces is all there, the client has been
// silent for 180 s or [ORVIK] WebRequestTimeLimit has passed since the
// call (a client that trickles bytes cannot hold it longer), the
// connection ends or fails, the request passes
// kMaxRequestBytes or its header block kMaxHeaderBytes (answered with 431),
// or the program stops. Each read is scanned once, not the whole request. True when the request is
// complete; a complete request is cut to its header block and the
// Content-Length bytes of its body. Logs under "ProcessRead". Blocks while the client is silent,
// looking at the stop flag once a second.
bool ProcessRead(plat::Socket socket, FerloSession* ssl, std::string& request);

// Sends text and CR LF in one send; true when all of it went out.
bool SendCommand(plat::Socket socket, FerloSession* ssl, std::string_view text);

// Sends an open file from its start in blocks of 16 KB, prefix (a header
// block, may be empty) in front of the first block. On a send failure logs
// "Error %08X (%u) sending response" under "SendAFile" and returns false.
bool SendAFile(plat::Socket socket, FerloSession* ssl, plat::File& file,
               std::string_view prefix);

}  // namespace gw
