// The relay's HTTP server plumbing, on the readers both programs share: the
// address its listeners bind to, the reading of one request with the
// pipelined bytes of the connection carried over and chunked bodies
// de-chunked, the one-line sender, and Basic credentials. Runs on the
// calling connection thread; keeps nothing but what the caller passes in.
// No files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/http/request_reader.h"
#include "common/runtime/ferlo_api.h"
#include "platform/socket.h"

namespace relay {

// Room for the header block above an MMSMessageSizeLimit.
inline constexpr size_t kRequestHeaderRoom = common::kMaxHeaderBytes;
// A request must have arrived whole this long after its reading began.
inline constexpr uint32_t kRelayRequestTimeLimitMs = 300000;
// The longest encoded Basic value read.
inline constexpr size_t kMaxBasicAuthorization = 500;

// [QUIB] IPAddress when it names one of this host's IPv4 addresses
// (compared as text without regard to case), in network order; otherwise 0,
// meaning any address.
uint32_t GetBindAddress();

// The reader's limits for the relay: the idle limit of 180 s, a request
// whole within kRelayRequestTimeLimitMs, chunked bodies, and a cap of MMSMessageSizeLimit plus kRequestHeaderRoom when the
// limit is set, else the shared cap (common::kMaxRequestBytes).
common::RequestReadLimits RequestLimits(uint64_t message_size_limit_bytes);

// Reads one request of a connection (common::ProcessRead with
// RequestLimits of the settings). carry_over belongs to the connection: it
// holds the bytes read past the previous request and receives those read
// past this one. True with a whole request (body de-chunked); false when the
// connection ended, failed, stayed silent, the request was refused or the
// program stops; the caller then closes the connection. judge_head, when
// given, judges the header block before the body is read
// (common::RequestReadLimits::judge_head). share, when given, keeps the
// request's place in the budget of held requests after the call, until the
// caller has answered it (common::ProcessRead).
bool ProcessRead(plat::Socket socket, FerloSession* ssl, std::string& request,
                 std::string& carry_over,
                 common::HeadJudge judge_head = nullptr,
                 common::RequestShare* share = nullptr);

// Sends text and CR LF in one write, logging the text under "SendCommand".
bool SendCommand(plat::Socket socket, FerloSession* ssl, std::string_view text);

// Basic credentials of the request's header block: up to
// kMaxBasicAuthorization encoded characters, decoded into strings of any
// length; user and password empty without such a header.
void GetBasicAuthorization(std::string_view request, std::string& user, std::string& password);

}  // namespace relay
