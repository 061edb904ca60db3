// Reading one HTTP request from a connection, plain or through its ferlo
// SSL session, for the web listeners of both programs: the time limits, the
// size caps, bodies by Content-Length or (where the caller allows them) by
// chunked framing, and the bytes a client pipelines behind a request, which
// the caller may keep for the next read of the same connection. Also the
// one-line sender of replies. No files; only the socket and session passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/runtime/byte_budget.h"
#include "common/runtime/ferlo_api.h"
#include "platform/socket.h"

namespace common {

// The largest request read when the caller sets no other cap, body
// included (room for MMS uploads).
inline constexpr size_t kMaxRequestBytes = 32u * 1024 * 1024;
// The largest header block read (request line and header lines). A longer
// one is answered "431 Request Header Fields Too Large" and dropped.
inline constexpr size_t kMaxHeaderBytes = 64u * 1024;
// A request whose client sends nothing for this long is dropped.
inline constexpr uint32_t kRequestIdleLimitMs = 180000;
// A request's header block must have arrived this long after its first
// byte, however its bytes trickle in.
inline constexpr uint32_t kRequestHeadLimitMs = 30000;
// The requests held at once in a process, together, from their first bytes
// until they have been answered, counted as their bytes arrive: a request
// whose next bytes would pass it is answered "503 Service Unavailable" (with
// Retry-After) and closed, the rest of its body unread (one request alone is
// always read, up to its own cap). A request holds only what it has
// received, never what its head declares, so clients that announce large
// bodies and send them slowly hold next to nothing. Requests of up to
// kUncountedBodyBytes are not counted.
inline constexpr size_t kBodyBudgetBytes = 128u * 1024 * 1024;
inline constexpr size_t kUncountedBodyBytes = 64u * 1024;
// The most body bytes a head judge is shown (RequestReadLimits::judge_head).
inline constexpr size_t kJudgedBodyBytes = 4096;
// The receive limit the caller gives an SSL connection's socket: a read
// that finds only part of a TLS record gives up after this long and is
// tried again, so the idle limit and a stop still apply.
inline constexpr uint32_t kSslReceiveSliceMs = 1000;

// A judge of a request by its head (RequestReadLimits::judge_head).
using HeadJudge =
    std::function<std::optional<std::string>(std::string_view head, std::string_view body)>;

struct RequestReadLimits {
  // Bytes of the request as received (framing included); past it the
  // request is dropped unanswered ("Request too large").
  size_t max_request_bytes = kMaxRequestBytes;
  size_t max_header_bytes = kMaxHeaderBytes;
  uint32_t idle_limit_ms = kRequestIdleLimitMs;
  // The whole request must have arrived this long after the call, so that
  // a client trickling bytes cannot hold the thread; 0: no such limit.
  uint32_t total_limit_ms = 0;
  // The header block must have arrived this long after the request's first
  // byte; 0: no such limit.
  uint32_t head_limit_ms = kRequestHeadLimitMs;
  // Judges a request by its header block, once that has arrived and before
  // its body is read (never called once the whole request has arrived),
  // shown with the first body bytes that have come (at most
  // kJudgedBodyBytes; of a chunked body its data without the framing). An
  // empty answer lets the reading go on; std::nullopt asks to be called
  // again when more body bytes have come, and counts as empty once
  // kJudgedBodyBytes have come (of a chunked body: or four times as many
  // bytes with their framing); any other answer is sent, and the request is
  // refused with the rest of its body unread (the caller closes). Until it
  // has answered, no more of the body than that is read.
  HeadJudge judge_head;
  // "Transfer-Encoding: chunked" bodies are read to their last chunk and
  // handed back without the framing. When false, such a request ends with
  // its header block (and any Content-Length), as it always did.
  bool chunked_bodies = false;
};

// The process's budget of held requests (kBodyBudgetBytes).
ByteBudget& RequestBudget();

// A request's share of RequestBudget: ProcessRead grows it with the bytes
// received, and its owner keeps it while the request is served, so that a
// request holds its place in the budget until it has been answered, not
// only while it is read; it is given back when it goes (or Release).
class RequestShare : public BudgetShare {
 public:
  RequestShare() : BudgetShare(RequestBudget()) {}
};

// Reads one request into request. It begins with what carry_over holds
// (the bytes read past the previous request of this connection; then it is
// emptied) and is complete, without a read, when those bytes hold a whole
// request. Blank bytes (codes 0 to 32) in front of a request line are
// dropped (the CR LF some clients send between pipelined requests).
// Reading ends when the header block has ended and the body has arrived
// whole (Content-Length bytes, or the chunks up to the last one and the
// empty line), when the client has been silent for limits.idle_limit_ms or
// limits.total_limit_ms or limits.head_limit_ms has passed, the connection
// ends or fails, a cap is passed, the body budget (kBodyBudgetBytes) is
// spent, limits.judge_head refuses the head, or the program stops (the
// stop flag is looked at once a second). The request's share of the
// budget grows with the bytes received into share, which the caller keeps
// until it has answered the request (and gives back before it reads the
// next one); without share it is given back when the call returns. A
// request refused or not read whole holds nothing when the call returns.
//
// Refused (false, with a log line under "ProcessRead"): an incomplete
// request; a Content-Length that is not a plain decimal number or does not
// fit in 64 bits, or several that differ (answered "400 Bad Request", so
// that no byte of its body is ever read as a request of its own); chunked framing that is bad (a size line that is not
// hexadecimal, a chunk not followed by CR LF, a trailer after the last
// chunk; answered "400 Bad Request" too); a request over a cap. With the
// debug log on (common::LogDetail), a chunked request logs "Enter
// HttpChunkComplete" once.
//
// True with the request cut to its header block and body (de-chunked).
// Bytes behind it are kept in carry_over when it is given ("%u bytes
// written to HTTP proxy socket pipeline"), else dropped, so that they can
// never be read as parameters of this request. Blocks while the client is
// silent, up to the limits.
bool ProcessRead(plat::Socket socket, FerloSession* ssl, const RequestReadLimits& limits,
                 std::string& request, std::string* carry_over = nullptr,
                 RequestShare* share = nullptr);

// Sends text and CR LF in one send; true when all of it went out. Logs the
// text under "SendCommand" when log is set.
bool SendCommand(plat::Socket socket, FerloSession* ssl, std::string_view text, bool log = false);

}  // namespace common
