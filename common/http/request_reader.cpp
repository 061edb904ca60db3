// The request reader of the web listeners. See the header.
#include "common/http/request_reader.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "common/http/request_scan.h"
#include "common/runtime/byte_budget.h"
#include "common/runtime/http_response.h"
#include "common/runtime/library_binding.h"
#include "common/runtime/process_state.h"
#include "common/runtime/sockets.h"
#include "common/strings/log.h"
#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "platform/thread.h"

namespace common {
namespace {

constexpr char kReadTag[] = "ProcessRead";
constexpr uint32_t kWaitSliceMs = 1000;
constexpr size_t kMinSslRead = 1024;
// A request is read in pieces, without asking how much is waiting. The
// first goes into a buffer the thread keeps (not on the stack, so that a
// profiler's copy of the stack still reaches the callers, and not zeroed
// for each request): a GET, and an MMS upload of a few dozen KB that has
// arrived whole, take one read. Past that, the request is read straight
// into its buffer: the rest of its body at once when its length is known,
// else in pieces that grow with it, so that an upload takes few reads.
constexpr size_t kFirstRead = 64 * 1024;
constexpr size_t kMinDirectRead = 16 * 1024;
constexpr size_t kMaxRead = 256 * 1024;
constexpr size_t kTransferEncodingLimit = 256;
// The most of a chunked body read before its head is judged: room for the
// framing of kJudgedBodyBytes of data in chunks of a sensible size.
constexpr size_t kJudgedChunkedBytes = 4 * kJudgedBodyBytes;
constexpr char kHeaderTooLargeReply[] =
    "HTTP/1.0 431 Request Header Fields Too Large\r\nContent-length: 0\r\n"
    "Connection: close\r\n\r\n";
constexpr char kBadRequestReply[] =
    "HTTP/1.0 400 Bad Request\r\nContent-length: 0\r\nConnection: close\r\n\r\n";
constexpr char kBudgetSpentReply[] =
    "HTTP/1.0 503 Service Unavailable\r\nContent-length: 0\r\nRetry-After: 5\r\n"
    "Connection: close\r\n\r\n";

// What one read step did.
enum class ReadStep { kData, kNothingYet, kEnd, kFailed };

// Where the request stands after the bytes so far.
enum class Progress { kIncomplete, kComplete, kRefused };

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
  LogF(kReadTag, "Error %lu from Winsock:select", static_cast<unsigned long>(errno));
  return ReadStep::kFailed;
}

void LogReceiveError() {
  LogF(kReadTag, "Error %lu from Winsock:recv", static_cast<unsigned long>(errno));
}

// One receive that never waits; the receive itself tells the end of the
// connection, so the number of waiting bytes is never asked for. missing is
// what the request still lacks by its Content-Length (0: not known yet);
// no more than most bytes are received.
plat::ReceiveStatus ReceivePiece(plat::Socket socket, size_t missing, size_t most,
                                 std::string& request) {
  const size_t held = request.size();
  size_t got = 0;
  plat::ReceiveStatus status;
  if (held == 0) {
    thread_local const std::unique_ptr<char[]> first(new char[kFirstRead]);
    status = plat::ReceiveNoWait(socket, first.get(), std::min(kFirstRead, most), &got);
    request.assign(first.get(), got);
  } else {
    const size_t want = std::min(std::clamp(std::max(held, missing), kMinDirectRead, kMaxRead), most);
    request.resize(held + want);
    status = plat::ReceiveNoWait(socket, request.data() + held, want, &got);
    request.resize(held + got);
  }
  return status;
}

// A plain connection: receives what is there first (a client sends its
// request right after connecting, so it has mostly arrived), and waits for
// data only when nothing is.
ReadStep ReadPlain(plat::Socket socket, uint32_t wait_ms, size_t missing, size_t most,
                   std::string& request) {
  plat::ReceiveStatus status = ReceivePiece(socket, missing, most, request);
  if (status == plat::ReceiveStatus::kNothingYet) {
    ReadStep waited = WaitForData(socket, wait_ms);
    if (waited != ReadStep::kData) return waited;
    status = ReceivePiece(socket, missing, most, request);
  }
  switch (status) {
    case plat::ReceiveStatus::kData:
      return ReadStep::kData;
    case plat::ReceiveStatus::kNothingYet:  // readiness without data: wait again
      return ReadStep::kNothingYet;
    case plat::ReceiveStatus::kEnd:
      Log(kReadTag, "End of socket");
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
ReadStep ReadSsl(plat::Socket socket, FerloSession* ssl, uint32_t wait_ms, size_t most,
                 std::string& request) {
  if (SslPending(ssl) == 0) {
    ReadStep waited = WaitForData(socket, wait_ms);
    if (waited != ReadStep::kData) return waited;
  }
  long waiting = plat::PendingBytes(socket);
  if (waiting < 0) {
    LogF(kReadTag, "Error %lu from Winsock:ioctlsocket", static_cast<unsigned long>(errno));
    return ReadStep::kFailed;
  }
  if (waiting == 0) waiting = SslPending(ssl);
  if (waiting == 0) {
    Log(kReadTag, "End of socket");
    return ReadStep::kEnd;
  }
  size_t want = std::min(std::clamp(static_cast<size_t>(waiting), kMinSslRead, kMaxRead), most);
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
    Log(kReadTag, "End of socket");
    return ReadStep::kEnd;
  }
  return ReadStep::kData;
}

// Drops the blank bytes in front of a request line.
void DropLeadingBlanks(std::string& request) {
  size_t blanks = 0;
  while (blanks < request.size() && static_cast<unsigned char>(request[blanks]) <= 32) ++blanks;
  request.erase(0, blanks);
}

// The completeness of one request as it grows: its header block, then its
// body by Content-Length or by chunks.
class RequestProgress {
 public:
  explicit RequestProgress(const RequestReadLimits& limits) : limits_(limits) {}

  Progress Check(std::string& request) {
    const bool by_length = scan_.Complete(request);
    const size_t header = scan_.header_length();
    if (header == 0) {
      if (request.size() > limits_.max_header_bytes) return HeaderTooLarge(request.size());
      return Progress::kIncomplete;
    }
    if (header > limits_.max_header_bytes) return HeaderTooLarge(header);
    if (limits_.chunked_bodies && !chunks_ && IsChunked(request, header)) {
      chunks_.emplace(header);
      // Once a request, not once a read: a body dripped a byte at a time
      // would otherwise write a line for each byte.
      if (LogDetail()) Log(kReadTag, "Enter HttpChunkComplete");
    }
    if (chunks_) {
      bool error = false;
      if (!chunks_->Complete(request, error)) return Progress::kIncomplete;
      if (error) {
        // Answered, so that a client (one that sends trailer fields, say)
        // learns why, and no byte of the body is read as a request.
        Log(kReadTag, "Invalid chunked framing in HTTP request");
        bad_request_ = true;
        return Progress::kRefused;
      }
      length_ = chunks_->end();
      return Progress::kComplete;
    }
    if (!scan_.content_length_valid()) {
      Log(kReadTag, "Invalid Content-Length in HTTP request");
      bad_request_ = true;
      return Progress::kRefused;
    }
    if (scan_.content_length() > limits_.max_request_bytes - std::min(header, limits_.max_request_bytes)) {
      LogF(kReadTag, "Request too large - Content-Length %llu",
           static_cast<unsigned long long>(scan_.content_length()));
      return Progress::kRefused;
    }
    if (!by_length) return Progress::kIncomplete;
    length_ = header + static_cast<size_t>(scan_.content_length());
    return Progress::kComplete;
  }

  // The body's Content-Length once the header block is there (0 before).
  size_t body_length() const {
    return static_cast<size_t>(std::min<uint64_t>(scan_.content_length(), limits_.max_request_bytes));
  }

  // The bytes a request of held bytes still lacks by its Content-Length; 0
  // while that is not known (no header block yet, chunked framing).
  size_t missing(size_t held) const {
    const size_t header = scan_.header_length();
    if (chunks_ || header == 0 || held < header || !scan_.content_length_valid()) return 0;
    const uint64_t body_held = held - header;
    if (scan_.content_length() <= body_held) return 0;
    return static_cast<size_t>(std::min<uint64_t>(scan_.content_length() - body_held, kMaxRead));
  }

  // The length of the complete message (framing included).
  size_t length() const { return length_; }
  size_t header_length() const { return scan_.header_length(); }
  bool chunked() const { return chunks_.has_value(); }
  bool header_too_large() const { return header_too_large_; }
  bool bad_request() const { return bad_request_; }

 private:
  static bool IsChunked(std::string_view request, size_t header) {
    std::string value =
        GetHttpHeader(request.substr(0, header), "Transfer-Encoding:", kTransferEncodingLimit);
    return FindNoCase(value, "chunked") != std::string::npos;
  }

  Progress HeaderTooLarge(size_t bytes) {
    LogF(kReadTag, "Request header too large - %u bytes received", static_cast<unsigned>(bytes));
    header_too_large_ = true;
    return Progress::kRefused;
  }

  const RequestReadLimits& limits_;
  HttpRequestScan scan_;
  std::optional<ChunkedBodyScan> chunks_;
  size_t length_ = 0;
  bool header_too_large_ = false;
  bool bad_request_ = false;
};

}  // namespace

ByteBudget& RequestBudget() {
  static ByteBudget budget(kBodyBudgetBytes, kUncountedBodyBytes);
  return budget;
}

bool ProcessRead(plat::Socket socket, FerloSession* ssl, const RequestReadLimits& limits,
                 std::string& request, std::string* carry_over, RequestShare* share) {
  // A large body's buffer of the previous request goes back now, not when
  // the connection ends.
  if (request.capacity() > kUncountedBodyBytes) std::string().swap(request);
  request.clear();
  if (carry_over != nullptr && !carry_over->empty()) {
    LogF(kReadTag, "%u bytes read from HTTP proxy socket pipeline",
         static_cast<unsigned>(carry_over->size()));
    request.swap(*carry_over);
    carry_over->clear();
    DropLeadingBlanks(request);
  }
  RequestProgress progress(limits);
  RequestShare own_share;
  RequestShare& held = share != nullptr ? *share : own_share;
  held.Release();
  bool judged = false;
  // What the bytes so far say, the head judged and the body's share of the
  // budget taken for the bytes that have come, once the header block is
  // there.
  auto check = [&]() {
    Progress now = progress.Check(request);
    if (now != Progress::kIncomplete || progress.header_length() == 0) return now;
    if (limits.judge_head && !judged) {
      const size_t header = progress.header_length();
      const std::string_view head = std::string_view(request).substr(0, header);
      std::string chunked_start;
      if (progress.chunked()) chunked_start = ChunkedBodyStart(request, header, kJudgedBodyBytes);
      const std::string_view body = progress.chunked()
                                        ? std::string_view(chunked_start)
                                        : std::string_view(request).substr(header, kJudgedBodyBytes);
      const std::optional<std::string> answer = limits.judge_head(head, body);
      // A chunked body that framing has padded out is judged by what came
      // in its first kJudgedChunkedBytes.
      const bool shown_all = body.size() >= kJudgedBodyBytes ||
                             (progress.chunked() && request.size() - header >= kJudgedChunkedBytes);
      if (!answer && !shown_all) return now;
      judged = true;
      if (answer && !answer->empty()) {
        SendData(socket, ssl, *answer);
        return Progress::kRefused;
      }
    }
    // A chunked body's buffer grows ahead of its bytes (to twice them at
    // most, as it is copied on growing): it holds what it took. A body of
    // known length is given all its room at once below, address space only,
    // so it holds what has come.
    if (!held.Cover(progress.chunked() ? request.capacity() : request.size())) {
      LogF(kReadTag, "Request refused - %u bytes of requests held already",
           static_cast<unsigned>(kBodyBudgetBytes));
      SendData(socket, ssl, kBudgetSpentReply);
      return Progress::kRefused;
    }
    // Room for the whole body at once, so that it is not copied as it grows:
    // address space only, whose pages come as the bytes do.
    const size_t needed = progress.header_length() + progress.body_length();
    if (!progress.chunked() && request.capacity() < needed) request.reserve(needed);
    return now;
  };
  Progress state = request.empty() ? Progress::kIncomplete : check();
  const uint32_t started = plat::TickCount();
  uint32_t last_data = started;
  // When the request's first byte came (the head's time limit runs from it).
  std::optional<uint32_t> first_byte;
  if (!request.empty()) first_byte = started;
  while (state == Progress::kIncomplete && !StopRequested()) {
    if (request.size() > limits.max_request_bytes) {
      LogF(kReadTag, "Request too large - %u bytes received", static_cast<unsigned>(request.size()));
      state = Progress::kRefused;
      break;
    }
    const uint32_t silent = plat::TickCount() - last_data;
    if (silent >= limits.idle_limit_ms) {
      Log(kReadTag, "Timeout from Winsock:select");
      break;
    }
    uint32_t wait_ms = std::min(kWaitSliceMs, limits.idle_limit_ms - silent);
    if (limits.total_limit_ms != 0) {
      // However its bytes come, a request is read whole within the time limit.
      const uint32_t elapsed = plat::TickCount() - started;
      if (elapsed >= limits.total_limit_ms) {
        LogF(kReadTag, "Request time limit reached - %u bytes received",
             static_cast<unsigned>(request.size()));
        break;
      }
      wait_ms = std::min(wait_ms, limits.total_limit_ms - elapsed);
    }
    if (limits.head_limit_ms != 0 && first_byte && progress.header_length() == 0) {
      // However its bytes come, a header block is read whole within its limit.
      const uint32_t elapsed = plat::TickCount() - *first_byte;
      if (elapsed >= limits.head_limit_ms) {
        LogF(kReadTag, "Request head time limit reached - %u bytes received",
             static_cast<unsigned>(request.size()));
        break;
      }
      wait_ms = std::min(wait_ms, limits.head_limit_ms - elapsed);
    }
    const size_t missing = progress.missing(request.size());
    // While the judge waits for the body's first bytes, no more are read;
    // nor ever more than one byte past the request's bound.
    size_t most = std::min(kMaxRead, limits.max_request_bytes + 1 - request.size());
    if (limits.judge_head && !judged && progress.header_length() != 0) {
      most = progress.header_length() + (progress.chunked() ? kJudgedChunkedBytes : kJudgedBodyBytes) -
             request.size();
    }
    ReadStep step = ssl != nullptr ? ReadSsl(socket, ssl, wait_ms, most, request)
                                   : ReadPlain(socket, wait_ms, missing, most, request);
    if (step == ReadStep::kNothingYet) continue;
    if (step != ReadStep::kData) break;
    last_data = plat::TickCount();
    // Blanks in front of the request line are dropped before the scan has
    // looked at any byte (the scan only ever sees a request that begins
    // with a byte above 32, so nothing it has looked at moves).
    if (static_cast<unsigned char>(request[0]) <= 32) {
      DropLeadingBlanks(request);
      if (request.empty()) continue;
    }
    if (!first_byte) first_byte = last_data;
    state = check();
  }
  if (state != Progress::kComplete) held.Release();
  if (state == Progress::kRefused) {
    if (progress.header_too_large()) SendData(socket, ssl, kHeaderTooLargeReply);
    if (progress.bad_request()) SendData(socket, ssl, kBadRequestReply);
    request.clear();
    return false;
  }
  if (state != Progress::kComplete) {
    if (!request.empty()) {
      LogF(kReadTag, "Received %u bytes - incomplete HTTP request",
           static_cast<unsigned>(request.size()));
    }
    return false;
  }
  if (request.size() > progress.length()) {
    if (carry_over != nullptr) {
      carry_over->assign(request, progress.length());
      LogF(kReadTag, "%u bytes written to HTTP proxy socket pipeline",
           static_cast<unsigned>(carry_over->size()));
    }
    request.resize(progress.length());
  }
  if (progress.chunked()) {
    bool error = false;
    HttpChunkStrip(request, progress.header_length(), error);
  }
  return true;
}

bool SendCommand(plat::Socket socket, FerloSession* ssl, std::string_view text, bool log) {
  std::string line(text);
  if (log) Log("SendCommand", line.c_str());
  line.append("\r\n");
  return SendData(socket, ssl, line);
}

}  // namespace common
