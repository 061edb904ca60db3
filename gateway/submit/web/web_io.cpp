// Socket input and output of web connections.
#include "gateway/submit/web/web_io.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/request_text.h"
#include "common/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/library_binding.h"
#include "gateway/core/process_state.h"
#include "gateway/core/routines.h"
#include "gateway/core/settings.h"
#include "gateway/submit/web/web_context.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr char kReadTag[] = "ProcessRead";
constexpr uint32_t kWaitSliceMs = 1000;
constexpr size_t kMinSslRead = 1024;
// A request is read in pieces of a fixed size, without asking how much is
// waiting: a GET comes whole in the first, read on the stack (kept small so
// that a profiler's copy of the stack still reaches the callers). Past that,
// the request is read straight into its buffer in pieces that grow with it,
// so that an upload takes few reads.
constexpr size_t kFirstRead = 4 * 1024;
constexpr size_t kMinDirectRead = 16 * 1024;
constexpr size_t kMaxRead = 256 * 1024;
constexpr size_t kFileBlock = 16 * 1024;
constexpr char kHeaderTooLargeReply[] =
    "HTTP/1.0 431 Request Header Fields Too Large\r\nContent-length: 0\r\n"
    "Connection: close\r\n\r\n";

// What one read step did.
enum class ReadStep { kData, kNothingYet, kEnd, kFailed };

// Bytes the SSL session holds decrypted already; 0 when none or no session.
int SslPending(FerloSession* ssl) {
  if (ssl == nullptr || !SslAvailable()) return 0;
  int pending = Ssl()->sslDataPending(ssl);
  return pending > 0 ? pending : 0;
}

// Waits up to wait_ms for the socket to become readable. kData when it is.
ReadStep WaitForData(plat::Socket socket, uint32_t wait_ms) {
  int ready = plat::WaitReadable(socket, wait_ms);
  if (ready > 0) return ReadStep::kData;
  if (ready == 0) return ReadStep::kNothingYet;
  DebugLogF(kReadTag, "Error %lu from Winsock:select", static_cast<unsigned long>(errno));
  return ReadStep::kFailed;
}

void LogReceiveError() {
  DebugLogF(kReadTag, "Error %lu from Winsock:recv", static_cast<unsigned long>(errno));
}

// One receive that never waits, of a fixed-size piece; the receive itself
// tells the end of the connection, so the number of waiting bytes is never
// asked for.
plat::ReceiveStatus ReceivePiece(plat::Socket socket, std::string& request) {
  const size_t held = request.size();
  size_t got = 0;
  plat::ReceiveStatus status;
  if (held == 0) {
    char piece[kFirstRead];
    status = plat::ReceiveNoWait(socket, piece, sizeof piece, &got);
    request.assign(piece, got);
  } else {
    const size_t want = std::clamp(held, kMinDirectRead, kMaxRead);
    request.resize(held + want);
    status = plat::ReceiveNoWait(socket, request.data() + held, want, &got);
    request.resize(held + got);
  }
  return status;
}

// A plain connection: receives what is there first (a client sends its
// request right after connecting, so it has mostly arrived), and waits for
// data only when nothing is.
ReadStep ReadPlain(plat::Socket socket, uint32_t wait_ms, std::string& request) {
  plat::ReceiveStatus status = ReceivePiece(socket, request);
  if (status == plat::ReceiveStatus::kNothingYet) {
    ReadStep waited = WaitForData(socket, wait_ms);
    if (waited != ReadStep::kData) return waited;
    status = ReceivePiece(socket, request);
  }
  switch (status) {
    case plat::ReceiveStatus::kData:
      return ReadStep::kData;
    case plat::ReceiveStatus::kNothingYet:  // readiness without data: wait again
      return ReadStep::kNothingYet;
    case plat::ReceiveStatus::kEnd:
      DebugLog(kReadTag, "End of socket");
      return ReadStep::kEnd;
    case plat::ReceiveStatus::kFailed:
      break;
  }
  LogReceiveError();
  return ReadStep::kFailed;
}

// An SSL session: data may wait decrypted inside the session, and what
// arrives on the socket may be less than a record, so the socket's waiting
// bytes and the session's decide whether anything is there. The socket has
// a receive limit (kSslReceiveSliceMs), so a client that stops inside a
// record cannot hold the thread in the session's read.
ReadStep ReadSsl(plat::Socket socket, FerloSession* ssl, uint32_t wait_ms, std::string& request) {
  if (SslPending(ssl) == 0) {
    ReadStep waited = WaitForData(socket, wait_ms);
    if (waited != ReadStep::kData) return waited;
  }
  long waiting = plat::PendingBytes(socket);
  if (waiting < 0) {
    DebugLogF(kReadTag, "Error %lu from Winsock:ioctlsocket", static_cast<unsigned long>(errno));
    return ReadStep::kFailed;
  }
  if (waiting == 0) waiting = SslPending(ssl);
  if (waiting == 0) {
    DebugLog(kReadTag, "End of socket");
    return ReadStep::kEnd;
  }
  size_t want = std::clamp(static_cast<size_t>(waiting), kMinSslRead, kMaxRead);
  const size_t held = request.size();
  request.resize(held + want);
  errno = 0;
  long got = SslAvailable() ? Ssl()->sslRecv(ssl, request.data() + held, want)
                            : plat::Receive(socket, request.data() + held, want);
  request.resize(held + static_cast<size_t>(got > 0 ? got : 0));
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // The receive limit ran out inside a record: look again, so the idle
    // limit and a stop still apply.
    return ReadStep::kNothingYet;
  }
  if (got < 0) {
    LogReceiveError();
    return ReadStep::kFailed;
  }
  if (got == 0) {
    DebugLog(kReadTag, "End of socket");
    return ReadStep::kEnd;
  }
  return ReadStep::kData;
}

}  // namespace

bool Reply(WebContext& context, const std::string& reply) {
  context.handled = true;
  return SendData(context.socket, context.ssl, reply);
}

bool ProcessRead(plat::Socket socket, FerloSession* ssl, std::string& request) {
  request.clear();
  HttpRequestScan scan;
  const uint32_t started = plat::TickCount();
  const uint32_t total_limit_ms = Settings().WebRequestTimeLimit * 1000;
  uint32_t last_data = started;
  bool complete = false;
  while (!StopRequested()) {
    // A header block is small; one that goes on past its cap is refused at
    // once, whatever body it might announce later.
    if (scan.header_length() == 0 && request.size() > kMaxHeaderBytes) {
      DebugLogF(kReadTag, "Request header too large - %u bytes received",
                static_cast<unsigned>(request.size()));
      SendData(socket, ssl, kHeaderTooLargeReply);
      return false;
    }
    if (request.size() > kMaxRequestBytes ||
        (scan.header_length() != 0 && scan.content_length() > kMaxRequestBytes)) {
      DebugLogF(kReadTag, "Request too large - %u bytes received",
                static_cast<unsigned>(request.size()));
      return false;
    }
    const uint32_t silent = plat::TickCount() - last_data;
    if (silent >= kRequestIdleLimitMs) {
      DebugLog(kReadTag, "Timeout from Winsock:select");
      break;
    }
    // However its bytes come, a request is read whole within the time limit.
    const uint32_t elapsed = plat::TickCount() - started;
    if (elapsed >= total_limit_ms) {
      DebugLogF(kReadTag, "Request time limit reached - %u bytes received",
                static_cast<unsigned>(request.size()));
      break;
    }
    const uint32_t wait_ms =
        std::min({kWaitSliceMs, kRequestIdleLimitMs - silent, total_limit_ms - elapsed});
    ReadStep step = ssl != nullptr ? ReadSsl(socket, ssl, wait_ms, request)
                                   : ReadPlain(socket, wait_ms, request);
    if (step == ReadStep::kNothingYet) continue;
    if (step != ReadStep::kData) break;
    last_data = plat::TickCount();
    complete = scan.Complete(request);
    if (complete && scan.header_length() > kMaxHeaderBytes) {
      DebugLogF(kReadTag, "Request header too large - %u bytes received",
                static_cast<unsigned>(scan.header_length()));
      SendData(socket, ssl, kHeaderTooLargeReply);
      return false;
    }
    if (complete) break;
  }
  if (!complete && !request.empty()) {
    DebugLogF(kReadTag, "Incomplete request - %u bytes", static_cast<unsigned>(request.size()));
  }
  // One request is served per connection: what the client sent behind the
  // body it announced (a second, pipelined request, or stray bytes) is
  // dropped, so that it can never be read as parameters of this one.
  if (complete) request.resize(scan.header_length() + scan.content_length());
  return complete;
}

bool SendCommand(plat::Socket socket, FerloSession* ssl, std::string_view text) {
  std::string line(text);
  line.append("\r\n");
  return SendData(socket, ssl, line);
}

bool SendAFile(plat::Socket socket, FerloSession* ssl, plat::File& file,
               std::string_view prefix) {
  if (!file.Seek(0)) return false;
  std::string block(prefix);
  std::vector<char> buffer(kFileBlock);
  for (;;) {
    long got = file.Read(buffer.data(), buffer.size());
    if (got > 0) block.append(buffer.data(), static_cast<size_t>(got));
    if (!block.empty() && !SendData(socket, ssl, block)) {
      const unsigned error = static_cast<unsigned>(errno);
      DebugLogF("SendAFile", "Error %08X (%u) sending response", error, error);
      return false;
    }
    block.clear();
    if (got <= 0) return got == 0;
  }
}

}  // namespace gw
