// Socket input and output of web connections.
#include "gateway/web/web_io.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/request_text.h"
#include "common/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/library_binding.h"
#include "gateway/core/process_state.h"
#include "gateway/core/routines.h"
#include "gateway/web/web_context.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr char kReadTag[] = "ProcessRead";
// Each wait lasts at most this long, so the stop flag and the idle limit are checked again at
// least once a second.
constexpr uint32_t kWaitSliceMs = 1000;
constexpr size_t kInitialBuffer = 2048;
// An SSL read asks for at least this many bytes, whatever count the socket or the session reports.
constexpr size_t kMinSslRead = 1024;
// Caps one read. For example, 1 MB waiting is read 256 KiB at a time, so the buffer grows in
// bounded steps.
constexpr size_t kMaxReadChunk = 256 * 1024;
constexpr size_t kFileBlock = 16 * 1024;

// Bytes the SSL session holds decrypted already; 0 when none or no session.
int SslPending(FerloSession* ssl) {
  // Without a loaded SSL library there is no session to ask, so nothing counts as pending.
  if (ssl == nullptr || !SslAvailable()) return 0;
  int pending = Ssl()->sslDataPending(ssl);
  return pending > 0 ? pending : 0;
}

// True once the header block is complete and announces a body beyond the
// cap: there is no point in reading it.
bool AnnouncesTooMuch(const std::string& request) {
  // Until the blank line that ends the headers has arrived, Content-Length is not looked at.
  if (common::FindMessageBody(request) == common::kNone) return false;
  return common::GetContentLength(request) > kMaxRequestBytes;
}

}  // namespace

bool Reply(WebContext& context, const std::string& reply) {
  // The request counts as handled even when the send fails.
  context.handled = true;
  return SendData(context.socket, context.ssl, reply);
}

// Clears request, then reads until the request is complete, the stop flag is set, the idle limit
// passes, the peer closes or an error occurs. The result is true only when the text held at the
// end is a complete HTTP request.
bool ProcessRead(plat::Socket socket, FerloSession* ssl, std::string& request) {
  request.clear();
  request.reserve(kInitialBuffer);
  uint32_t last_data = plat::TickCount();
  while (!StopRequested()) {
    if (IsHttpRequestComplete(request)) break;
    if (request.size() > kMaxRequestBytes || AnnouncesTooMuch(request)) {
      DebugLogF(kReadTag, "Request too large - %u bytes received",
                static_cast<unsigned>(request.size()));
      return false;
    }
    // The subtraction is unsigned, so the elapsed time stays right when the tick counter wraps
    // around.
    const uint32_t silent = plat::TickCount() - last_data;
    if (silent >= kRequestIdleLimitMs) {
      DebugLog(kReadTag, "Timeout from Winsock:select");
      break;
    }
    // Bytes the session has already decrypted are not on the socket, so waiting for it could stall
    // while data is at hand.
    if (SslPending(ssl) == 0) {
      // The wait never runs past the idle limit. For example, with a limit of 5000 ms and 4500 ms
      // of silence, the wait is 500 ms.
      int ready = plat::WaitReadable(socket, std::min(kWaitSliceMs, kRequestIdleLimitMs - silent));
      if (ready == 0) continue;
      if (ready < 0) {
        DebugLogF(kReadTag, "Error %lu from Winsock:select", static_cast<unsigned long>(errno));
        break;
      }
    }
    long waiting = plat::PendingBytes(socket);
    if (waiting < 0) {
      DebugLogF(kReadTag, "Error %lu from Winsock:ioctlsocket", static_cast<unsigned long>(errno));
      break;
    }
    if (waiting == 0 && ssl != nullptr) waiting = SslPending(ssl);
    // The socket was reported readable but no bytes are waiting: the peer has closed.
    if (waiting == 0) {
      DebugLog(kReadTag, "End of socket");
      break;
    }
    size_t want = static_cast<size_t>(waiting);
    if (ssl != nullptr && want < kMinSslRead) want = kMinSslRead;
    if (want > kMaxReadChunk) want = kMaxReadChunk;
    const size_t held = request.size();
    // The string is grown first and the bytes are received straight into it. On an error it is cut
    // back to what it held before; after a read it is cut to the bytes actually received.
    request.resize(held + want);
    long got = ssl != nullptr && SslAvailable()
                   ? Ssl()->sslRecv(ssl, request.data() + held, want)
                   : plat::Receive(socket, request.data() + held, want);
    if (got < 0) {
      request.resize(held);
      DebugLogF(kReadTag, "Error %lu from Winsock:recv", static_cast<unsigned long>(errno));
      break;
    }
    request.resize(held + static_cast<size_t>(got));
    if (got == 0) {
      DebugLog(kReadTag, "End of socket");
      break;
    }
    // The idle limit measures silence since the last data, not the total reading time.
    last_data = plat::TickCount();
  }
  const bool complete = IsHttpRequestComplete(request);
  if (!complete && !request.empty()) {
    DebugLogF(kReadTag, "Incomplete request - %u bytes", static_cast<unsigned>(request.size()));
  }
  return complete;
}

bool SendCommand(plat::Socket socket, FerloSession* ssl, std::string_view text) {
  std::string line(text);
  line.append("\r\n");
  return SendData(socket, ssl, line);
}

// Rewinds the file and sends it block by block. The prefix goes out with the first block, or alone
// when the file is empty.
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
    // Returns true only at end of file. A read error returns false after the bytes gathered so far
    // have been sent.
    if (got <= 0) return got == 0;
  }
}

}  // namespace gw
