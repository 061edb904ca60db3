// Reading HTTP responses: the header block and its fields, the status line,
// chunked bodies, and HttpResponseWait, which reads one whole response from
// a socket (plain or through a ferlo SSL session). Used by the HTTP client
// and by every part that sends its own request and waits for the answer.
// No files; only the socket and session the caller passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/runtime/ferlo_api.h"
#include "platform/socket.h"

namespace common {

// The largest response HttpResponseWait accepts, headers and body.
inline constexpr size_t kMaxHttpResponse = 64u << 20;
// Without a whole-response limit of its own, HttpResponseWait allows the
// whole response this many times the limit of one wait.
inline constexpr uint32_t kWholeResponseFactor = 4;

// Length of the header block through its first LF CR LF (3 bytes counted)
// or LF LF (2 bytes); 0 while the block is incomplete.
size_t GetHttpHeaderLength(std::string_view buffer);

// The value of the first header line of the header block (the whole buffer
// while the block is incomplete) that begins, without regard to case, with
// name (which includes its colon, "Content-Type:"): after the name and any
// blanks, up to the first character below 32, cut to limit - 1 characters.
// Empty when absent.
std::string GetHttpHeader(std::string_view buffer, std::string_view name, size_t limit);

// When the text, after leading blanks, begins with "HTTP/": the decimal
// status code after the version and blanks. 0 otherwise, and when the code
// has no digits or does not fit in 16 bits.
uint16_t IsHttpStatusLine(std::string_view buffer);

// Whether the chunked body that follows the header block (header_length
// bytes) has arrived whole: chunk-size lines of hexadecimal digits (anything
// after the digits up to the LF is skipped), the data, CR LF after each
// chunk, then the last chunk of size 0 and the empty line that ends the
// trailer lines (normally at once). Sets error, with a log line under
// "HttpChunkComplete", for a size line that does not begin with a hexadecimal
// digit, a size that does not fit in 64 bits or exceeds kMaxHttpResponse,
// and data not followed by CR LF. Returns true when complete or on error (so
// that a reader stops waiting); callers look at error.
bool HttpChunkComplete(std::string_view response, size_t header_length, bool& error);

// Removes the chunk framing in place, so that the body after the header
// block becomes the plain concatenation of the chunks (trailer lines are
// dropped). The same checks as HttpChunkComplete, logged under
// "HttpChunkStrip". Returns true when the last chunk was reached or an error
// was found; on error the response is left as it was.
bool HttpChunkStrip(std::string& response, size_t header_length, bool& error);

// HttpChunkComplete for a chunked request body that arrives in pieces (the
// buffer only grows between calls): each call walks on from the first chunk
// that had not arrived whole. Stricter than the response rule: the last
// chunk must be followed at once by the empty line, so a trailer is an error
// ("Invalid character following last chunk"). With the debug log on
// (common::LogDetail), logs "Decoding chunk size %u" once for each chunk,
// the last one included.
class ChunkedBodyScan {
 public:
  explicit ChunkedBodyScan(size_t header_length);
  // As HttpChunkComplete: true when complete or on error (error set).
  bool Complete(std::string_view buffer, bool& error);
  // When complete: the length of the message, through the final empty line.
  size_t end() const { return end_; }

 private:
  size_t resume_;
  size_t end_ = 0;
  size_t logged_past_ = 0;  // chunks whose data begins before it are logged
};

// The data of the chunked body after the header block (header_length bytes)
// as far as it has arrived, framing removed, up to most bytes: the chunks
// so far and the part of the next one that has come. Stops at the last
// chunk and at the first fault of framing (ChunkedBodyScan reports it).
std::string ChunkedBodyStart(std::string_view buffer, size_t header_length, size_t most);

// 1 at once when session is given, SSL is available and the session holds
// decrypted data; otherwise waits up to seconds for the socket to be
// readable: 1 readable, 0 time-out, -1 error.
int WaitSocketReadable(plat::Socket socket, FerloSession* session, uint32_t seconds);

// Reads one whole response into response: the body is delimited by
// Content-Length, by chunked framing (stripped before returning), by the
// status (204, 304; interim 1xx responses are dropped and the next one
// read), by the end of the header block when head_only is set, or by the
// peer closing the connection after a header block without Content-Length
// and without chunked framing. Each wait for data has timeout_seconds (the
// limit restarts with every read), and the whole response, headers and body,
// must arrive within whole_seconds of the call (0: kWholeResponseFactor
// times timeout_seconds), so a peer that drips a byte at a time cannot hold
// the caller for ever; the program's stop flag ends the wait.
// With a session, reads go through ferlo and the socket gets a receive time
// limit (SO_RCVTIMEO) of timeout_seconds, which stays set, so a stalled SSL
// record cannot block for ever.
// Returns the number of bytes in response, or 0 (response empty) when the
// response did not arrive whole in time, the connection failed or closed
// early (also inside a chunked body), the framing was malformed, or the
// response grew past kMaxHttpResponse (or its Content-Length says it would;
// *too_large, when given, is then set). Logs under "HttpResponseWait".
size_t HttpResponseWait(plat::Socket socket, FerloSession* session, std::string& response,
                        bool head_only, uint32_t timeout_seconds, uint32_t whole_seconds = 0,
                        bool* too_large = nullptr);

}  // namespace common
