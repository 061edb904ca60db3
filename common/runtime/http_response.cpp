// HTTP response reading: header fields, status line, chunked framing and
// HttpResponseWait. Touches only the socket and session its callers pass.
#include "common/runtime/http_response.h"

#include <algorithm>
#include <cstring>

#include "common/runtime/library_binding.h"
#include "common/runtime/process_state.h"
#include "common/strings/log.h"
#include "common/strings/strings.h"
#include "platform/thread.h"

namespace common {
namespace {

constexpr const char* kWaitTag = "HttpResponseWait";
constexpr const char* kChunkTag = "HttpChunkComplete";
constexpr size_t kInitialBuffer = 4096;
constexpr size_t kMinSslRead = 1024;
// Responses are logged up to this many bytes.
constexpr size_t kMaxLoggedBytes = 4096;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

struct ChunkWalk {
  bool complete = false;
  bool error = false;
  size_t resume = 0;  // the first size line not yet followed by its whole chunk
  size_t end = 0;     // when complete: the length through the final empty line
  // The data of a chunk that has not arrived whole: where it begins and
  // how much of it has come.
  size_t partial = 0;
  size_t partial_size = 0;
};

void LogThreeBytes(const char* tag, const char* what, std::string_view text, size_t pos) {
  unsigned char next[3] = {0, 0, 0};
  for (size_t i = 0; i < 3 && pos + i < text.size(); ++i) next[i] = static_cast<unsigned char>(text[pos + i]);
  LogF(tag, "%s:  %02X %02X %02X", what, next[0], next[1], next[2]);
}

// Walks the chunked body from start (the header block's end, or the resume
// point of an earlier walk), calling on_data(offset, size) for the data of
// each chunk (offsets into response). Without allow_trailers, the last chunk
// must be followed at once by the empty line.
template <typename OnData>
ChunkWalk WalkChunks(std::string_view response, size_t start, const char* tag,
                     bool allow_trailers, OnData&& on_data) {
  ChunkWalk walk;
  const size_t end = response.size();
  size_t pos = std::min(start, end);
  walk.resume = pos;
  auto fail = [&](const char* text) {
    Log(tag, text);
    walk.error = true;
    return walk;
  };
  for (;;) {
    walk.resume = pos;
    if (pos >= end) return walk;
    if (ParseHexDigit(response[pos]) < 0) {
      LogThreeBytes(tag, "Invalid character in chunked length field", response, pos);
      walk.error = true;
      return walk;
    }
    uint64_t size = 0;
    while (pos < end && ParseHexDigit(response[pos]) >= 0) {
      if (size > (UINT64_MAX >> 4)) return fail("Invalid length in chunked HTTP response");
      size = size << 4 | static_cast<uint64_t>(ParseHexDigit(response[pos]));
      ++pos;
    }
    if (size > kMaxHttpResponse) return fail("Invalid length in chunked HTTP response");
    size_t line_end = response.find('\n', pos);
    if (line_end == std::string_view::npos) return walk;
    pos = line_end + 1;
    if (size == 0) {
      if (!allow_trailers) {
        if (pos < end && response[pos] == '\n') {
          walk.complete = true;
          walk.end = pos + 1;
          return walk;
        }
        if (end - pos < 2) {
          if (pos < end && response[pos] != '\r') {
            LogThreeBytes(tag, "Invalid character following last chunk", response, pos);
            walk.error = true;
          }
          return walk;
        }
        if (response[pos] != '\r' || response[pos + 1] != '\n') {
          LogThreeBytes(tag, "Invalid character following last chunk", response, pos);
          walk.error = true;
          return walk;
        }
        walk.complete = true;
        walk.end = pos + 2;
        return walk;
      }
      // Trailer lines, normally none, up to the empty line.
      for (;;) {
        line_end = response.find('\n', pos);
        if (line_end == std::string_view::npos) return walk;
        std::string_view line = response.substr(pos, line_end - pos);
        pos = line_end + 1;
        if (line.empty() || line == "\r") {
          walk.complete = true;
          walk.end = pos;
          return walk;
        }
      }
    }
    if (size > end - pos) {
      walk.partial = pos;
      walk.partial_size = end - pos;
      return walk;
    }
    on_data(pos, static_cast<size_t>(size));
    pos += static_cast<size_t>(size);
    if (pos < end && response[pos] != '\r') return fail("Invalid length in chunked HTTP response");
    if (pos + 1 < end && response[pos + 1] != '\n')
      return fail("Invalid length in chunked HTTP response");
    if (end - pos < 2) return walk;
    pos += 2;
  }
}

void LogText(const char* tag, std::string_view text) {
  std::string shown(text.substr(0, kMaxLoggedBytes));
  Log(tag, shown.c_str());
}

// Content-Length as a number; false when the value is not a decimal number
// (trailing blanks allowed) or does not fit in 64 bits.
bool ParseContentLength(std::string_view value, uint64_t& length) {
  length = 0;
  size_t i = 0;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
    uint64_t digit = static_cast<uint64_t>(value[i] - '0');
    if (length > (UINT64_MAX - digit) / 10) return false;
    length = length * 10 + digit;
    ++i;
  }
  if (i == 0) return false;
  while (i < value.size() && IsBlank(value[i])) ++i;
  return i == value.size();
}

}  // namespace

size_t GetHttpHeaderLength(std::string_view buffer) {
  for (size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] != '\n') continue;
    if (i + 1 < buffer.size() && buffer[i + 1] == '\n') return i + 2;
    if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') return i + 3;
  }
  return 0;
}

std::string GetHttpHeader(std::string_view buffer, std::string_view name, size_t limit) {
  size_t header_length = GetHttpHeaderLength(buffer);
  std::string_view block = header_length != 0 ? buffer.substr(0, header_length) : buffer;
  size_t line = 0;
  while (line < block.size()) {
    if (common::StartsWithNoCase(block.substr(line), name)) {
      size_t pos = line + name.size();
      while (pos < block.size() && IsBlank(block[pos])) ++pos;
      size_t end = pos;
      while (end < block.size() && static_cast<unsigned char>(block[end]) >= 32) ++end;
      size_t keep = limit > 0 ? std::min(end - pos, limit - 1) : 0;
      return std::string(block.substr(pos, keep));
    }
    size_t lf = block.find('\n', line);
    if (lf == std::string_view::npos) break;
    line = lf + 1;
  }
  return std::string();
}

uint16_t IsHttpStatusLine(std::string_view buffer) {
  size_t pos = 0;
  while (pos < buffer.size() && IsBlank(buffer[pos])) ++pos;
  if (buffer.substr(pos, 5) != "HTTP/") return 0;
  while (pos < buffer.size() && !IsBlank(buffer[pos]) && buffer[pos] != '\r' && buffer[pos] != '\n')
    ++pos;
  while (pos < buffer.size() && IsBlank(buffer[pos])) ++pos;
  uint32_t status = 0;
  size_t digits = 0;
  while (pos < buffer.size() && buffer[pos] >= '0' && buffer[pos] <= '9') {
    status = status * 10 + static_cast<uint32_t>(buffer[pos] - '0');
    if (status > 0xFFFF) return 0;
    ++pos;
    ++digits;
  }
  return digits == 0 ? 0 : static_cast<uint16_t>(status);
}

bool HttpChunkComplete(std::string_view response, size_t header_length, bool& error) {
  ChunkWalk walk =
      WalkChunks(response, header_length, "HttpChunkComplete", true, [](size_t, size_t) {});
  error = walk.error;
  return walk.complete || walk.error;
}

bool HttpChunkStrip(std::string& response, size_t header_length, bool& error) {
  // Walked once to learn that the framing is whole and sound (else nothing
  // changes), then again to move each chunk's data down over the framing
  // in place, so that a large body is never held twice. The second walk
  // reads only behind what has been moved: data never moves up.
  ChunkWalk walk = WalkChunks(response, header_length, "HttpChunkStrip", true, [](size_t, size_t) {});
  error = walk.error;
  if (walk.complete && !walk.error) {
    char* const data = response.data();
    size_t written = std::min(header_length, response.size());
    WalkChunks(response, header_length, "HttpChunkStrip", true, [&](size_t offset, size_t size) {
      std::memmove(data + written, data + offset, size);
      written += size;
    });
    response.resize(written);
  }
  return walk.complete || walk.error;
}

ChunkedBodyScan::ChunkedBodyScan(size_t header_length) : resume_(header_length) {}

bool ChunkedBodyScan::Complete(std::string_view buffer, bool& error) {
  const bool detail = LogDetail();
  // A chunk whose data has come but not yet the CR LF behind it is walked
  // again on the next call: its line is logged once, by where its data is.
  ChunkWalk walk = WalkChunks(buffer, resume_, kChunkTag, false, [&](size_t offset, size_t size) {
    if (!detail || offset < logged_past_) return;
    logged_past_ = offset + 1;
    LogF(kChunkTag, "Decoding chunk size %u", static_cast<unsigned>(size));
  });
  // Chunks that arrived whole are not walked again on the next call.
  resume_ = walk.resume;
  error = walk.error;
  if (walk.complete) {
    end_ = walk.end;
    if (detail) Log(kChunkTag, "Decoding chunk size 0");
  }
  return walk.complete || walk.error;
}

std::string ChunkedBodyStart(std::string_view buffer, size_t header_length, size_t most) {
  std::string body;
  auto take = [&](size_t offset, size_t size) {
    body.append(buffer.substr(offset, std::min(size, most - body.size())));
  };
  ChunkWalk walk = WalkChunks(buffer, header_length, "HttpChunkComplete", false, take);
  if (!walk.error) take(walk.partial, walk.partial_size);
  return body;
}

int WaitSocketReadable(plat::Socket socket, FerloSession* session, uint32_t seconds) {
  if (session != nullptr && SslAvailable() && Ssl()->sslDataPending(session) > 0) return 1;
  uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
  return plat::WaitReadable(socket, ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms));
}

size_t HttpResponseWait(plat::Socket socket, FerloSession* session, std::string& response,
                        bool head_only, uint32_t timeout_seconds, uint32_t whole_seconds,
                        bool* too_large) {
  response.clear();
  if (too_large != nullptr) *too_large = false;
  response.reserve(kInitialBuffer);
  const SslApi* ssl = session != nullptr && SslAvailable() ? Ssl() : nullptr;
  const uint64_t timeout_ms = static_cast<uint64_t>(timeout_seconds) * 1000u;
  if (ssl != nullptr) {
    // At least a second: a limit of 0 would mean none at all.
    uint64_t limit = std::max<uint64_t>(timeout_ms, 1000);
    plat::SetReceiveTimeout(socket, limit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(limit));
  }
  uint32_t last_data = plat::TickCount();
  const uint32_t started = last_data;
  const uint64_t whole_ms = whole_seconds != 0
                                ? static_cast<uint64_t>(whole_seconds) * 1000u
                                : timeout_ms * kWholeResponseFactor;

  size_t header_length = 0;
  bool chunked = false;
  bool has_length = false;
  uint64_t content_length = 0;
  uint16_t status = 0;
  bool done = false;

  // The peer ended the stream: a complete answer only when its end is the
  // end of the connection (no length, no chunked framing).
  auto end_of_stream = [&]() {
    return header_length != 0 && !has_length && !chunked;
  };

  while (!StopRequested() && plat::TickCount() - last_data <= timeout_ms) {
    if (plat::TickCount() - started > whole_ms) {
      LogF(kWaitTag, "Response not complete within %llu s",
           static_cast<unsigned long long>(whole_ms / 1000u));
      break;
    }
    if (header_length == 0) {
      header_length = GetHttpHeaderLength(response);
      if (header_length != 0) {
        std::string encoding = GetHttpHeader(response, "Transfer-encoding:", kMaxLoggedBytes);
        chunked = common::FindNoCase(encoding, "chunked") != common::kNone;
        if (!chunked) {
          std::string length = GetHttpHeader(response, "Content-Length:", kMaxLoggedBytes);
          if (!length.empty()) {
            const bool parsed = ParseContentLength(length, content_length);
            if (!parsed || content_length > kMaxHttpResponse - header_length) {
              if (parsed && too_large != nullptr) *too_large = true;
              LogF(kWaitTag, "Invalid Content-Length %s", length.c_str());
              break;
            }
            has_length = true;
          }
        }
        status = IsHttpStatusLine(response);
      }
    }
    if (header_length != 0) {
      if (chunked) {
        bool error = false;
        if (HttpChunkComplete(response, header_length, error)) {
          if (error) break;
          Log(kWaitTag, "Chunked response Ok");
          HttpChunkStrip(response, header_length, error);
          done = !error;
          break;
        }
      } else if (has_length && response.size() >= header_length + content_length) {
        Log(kWaitTag, "Ok");
        done = true;
        break;
      }
      if (status == 204 || status == 304) {
        Log(kWaitTag, "204 or 304 Response Ok");
        done = true;
        break;
      }
      if (status >= 100 && status <= 199) {
        Log(kWaitTag, "100 Continue");
        response.erase(0, header_length);
        header_length = 0;
        chunked = has_length = false;
        content_length = 0;
        status = 0;
        continue;
      }
      if (head_only) {
        Log(kWaitTag, "HEAD Ok");
        done = true;
        break;
      }
    }

    // Waits of one second at a time, so a stop is seen soon.
    int readable = WaitSocketReadable(socket, session, 1);
    if (readable == 0) continue;
    if (readable < 0) {
      Log(kWaitTag, "error from select");
      break;
    }
    long waiting = plat::PendingBytes(socket);
    if (waiting < 0) {
      Log(kWaitTag, "error from ioctlsocket");
      break;
    }
    if (waiting == 0 && ssl != nullptr) {
      int pending = ssl->sslDataPending(session);
      if (pending > 0) {
        Log(kWaitTag, "ioctlsocket indicates end of request, but SSLPendingData");
        waiting = pending;
      }
    }
    if (waiting == 0) {
      Log(kWaitTag, "ioctlsocket indicates end of request");
      done = end_of_stream();
      break;
    }
    size_t want = static_cast<size_t>(waiting);
    if (ssl != nullptr) want = std::max(want, kMinSslRead);
    // Never more than one byte past the limit, which then ends the read.
    want = std::min(want, kMaxHttpResponse + 1 - response.size());
    size_t held = response.size();
    response.resize(held + want);
    long got = ssl != nullptr ? ssl->sslRecv(session, response.data() + held, want)
                              : plat::Receive(socket, response.data() + held, want);
    response.resize(held + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got < 0) {
      Log(kWaitTag, "error from recv");
      break;
    }
    if (got == 0) {
      // A closed SSL session (or connection) ends the stream as above.
      Log(kWaitTag, "ioctlsocket indicates end of request");
      done = end_of_stream();
      break;
    }
    if (response.size() > kMaxHttpResponse) {
      if (too_large != nullptr) *too_large = true;
      LogF(kWaitTag, "Response larger than %zu bytes", kMaxHttpResponse);
      break;
    }
    last_data = plat::TickCount();
  }

  if (done) return response.size();
  LogF(kWaitTag, "Expected %llu bytes, got %zu bytes",
            static_cast<unsigned long long>(header_length + content_length), response.size());
  LogText(kWaitTag, response);
  response.clear();
  response.shrink_to_fit();
  return 0;
}

}  // namespace common
