// The reply and line readers of the relay's mail connections: a whole SMTP
// reply (the SMTP clients), one command or response line (the SMTP and POP3
// servers) and a dot-terminated block (the SMTP server's DATA). One reader
// belongs to one connection and keeps the bytes it read past a line, reply
// or terminator for its next read, so a client that sends its next command
// in the same packet loses nothing. The scans that decide when a read is
// complete are pure functions over the bytes held, so they can be tested
// and fuzzed over any chunking. Also the dot (un)doubling of mail bodies.
//
// Readers never close the socket and never retry; the caller decides. Time
// limits are idle limits: a read gives up when no byte came for longer.
// Events are logged to the relay's debug log under the reader's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/runtime/byte_budget.h"
#include "platform/socket.h"

namespace relay {

// A reply or command line is read up to this many bytes; past it the read
// stops and whatever is held is judged.
inline constexpr size_t kMaxReplyBytes = 1048576;
// The largest DATA block kept. A longer one is read to its terminator,
// discarding, and reported too large.
inline constexpr size_t kMaxDotBlockBytes = 10485760;

// --- Pure scans -----------------------------------------------------------

// Offset just past the first line terminator (CR LF, or a bare LF) of held,
// or npos when held holds none.
size_t FindLineEnd(std::string_view held);

// Offset just past the final line of a complete SMTP reply: the first line
// that has a terminator behind it and begins with three decimal digits and
// a blank. npos while no such line is held (a line without its terminator
// is not looked at yet).
size_t FindSmtpReplyEnd(std::string_view held);

// A complete reply whose final line's code begins "2", "3" or "0".
bool IsPositiveSmtpReply(std::string_view reply);

// The end of a dot-terminated block: CR LF "." CR LF (or "." CR LF at the
// very start of held, an empty block). A dot line with a bare LF on either
// side is data, never the end. body_length is the
// length before the terminator's line break, next the offset just past it.
struct DotBlockEnd {
  size_t body_length = 0;
  size_t next = 0;
};
// Searches held from offset from (the caller passes a little before its
// last search end, so a terminator split over reads is found).
bool FindDotBlockEnd(std::string_view held, size_t from, DotBlockEnd* end);

// The body line "." would end the data: every line that begins with "." gets
// another one, and every line ends with CR LF (a bare CR or LF becomes CR LF).
std::string DoubleLeadingDots(std::string_view text);
// The receiving side: a line that begins ".." loses one ".".
std::string UndoubleLeadingDots(std::string_view text);
// Every bare LF (one without a CR in front) becomes CR LF; nothing else
// changes.
std::string CrLfLineEnds(std::string_view text);

// --- The reader of one connection ------------------------------------------

class LineReader {
 public:
  explicit LineReader(plat::Socket socket) : socket_(socket) {}

  // Reads until a complete reply is held (FindSmtpReplyEnd); reply gets it
  // (every line with its terminator). 1 when it is positive, else 0. A read
  // that ends without a complete reply logs "WSAGetLastError reports %lu --
  // received %lu bytes" and the text held.
  int WaitForResponseSMTP(std::string& reply, uint32_t timeout_seconds);

  // Reads one line; line gets it without its terminator (NUL bytes as
  // blanks). 1 when a terminated line was read, else 0.
  int WaitForResponsePOP3(std::string& line, uint32_t timeout_seconds);

  // Reads a dot-terminated block; body gets the bytes before the
  // terminator's line break (NUL bytes as blanks). 1 when the terminator
  // arrived. A block larger than max_bytes is read to its terminator and
  // discarded: 1, body empty and *too_large true. With
  // negative_line_ends, a block whose first byte is "-" ends at its first
  // line (a POP3 "-ERR" answer); the SMTP server's DATA never asks for it,
  // since a message may begin with "-". With total_seconds, the whole block
  // must have arrived that long after the call, however its bytes trickle
  // in (0 when it has not, as for the idle limit). With share, the block's
  // bytes are held only while share can cover them: once it cannot, the
  // block is read on and discarded as one too large (share->refused()
  // tells which), and the share is given back. The caller keeps the share
  // as long as it keeps the body.
  int WaitForResponseMultiLinePOP3(std::string& body, uint32_t timeout_seconds,
                                   bool* too_large = nullptr,
                                   size_t max_bytes = kMaxDotBlockBytes,
                                   bool negative_line_ends = false, uint32_t total_seconds = 0,
                                   common::BudgetShare* share = nullptr);

  // Bytes read past the last line, reply or block, waiting for the next read.
  const std::string& pending() const { return held_; }

 private:
  enum class Step { kData, kTimedOut, kClosed, kFailed };
  // One wait of at most the idle time left (and up to deadline_ms of the
  // steady clock when not 0) and one receive into held_.
  Step ReadStep(const char* tag, uint32_t timeout_seconds, uint64_t* last_byte_ms,
                uint64_t deadline_ms = 0);

  plat::Socket socket_;
  std::string held_;
};

}  // namespace relay
