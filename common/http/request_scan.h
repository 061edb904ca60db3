// Whether a request received so far is complete: where its header block
// ends and whether the body its Content-Length announces has arrived, looked
// at piece by piece as the request grows. Used by the request reader of both
// programs (common/http/request_reader.h). Pure; nothing is kept beyond the scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

// True when the request received so far is complete: its header block has
// ended and at least Content-Length bytes (0 when absent) follow it. The
// header block ends at an LF followed by a run of blanks and CRs that ends in
// another LF (the block counts through that LF). On the way, NULs inside the
// header block become blanks, and a CR that follows an LF and is followed by
// something other than LF becomes LF, so later header parsing sees one
// convention; the body is not touched. Content-Length is read only from a
// line of the header block, as a 64-bit decimal (a value that overflows never
// completes).
bool IsHttpRequestComplete(std::string& buffer);

// IsHttpRequestComplete for a request that arrives in pieces: the buffer
// only grows between calls (bytes appended, none changed), and each call
// looks only at the bytes that arrived since the last one, so a client that
// trickles a long header block costs no more than one that sends it at once.
class HttpRequestScan {
 public:
  // As IsHttpRequestComplete, for the buffer as it has grown.
  bool Complete(std::string& buffer);
  // Length of the header block through its ending LF; 0 while not ended.
  size_t header_length() const { return header_length_; }
  // Content-Length of the ended header block (0 when absent).
  uint64_t content_length() const { return content_length_; }
  // False when the ended header block has a Content-Length whose value is
  // not a plain decimal number (a sign, other characters, nothing) or does
  // not fit in 64 bits, or several Content-Length lines that differ. Such a
  // request must be refused: its end is unknown.
  bool content_length_valid() const { return length_valid_; }
  // Bytes looked at in all, for tests.
  uint64_t examined() const { return examined_; }

 private:
  static constexpr size_t kNoLf = static_cast<size_t>(-1);
  size_t ScanHeaderBlock(std::string& buffer);

  size_t next_ = 0;          // first byte not looked at yet
  size_t pending_lf_ = kNoLf;  // an LF whose run of blanks reached the end
  size_t header_length_ = 0;
  uint64_t content_length_ = 0;
  bool length_known_ = false;
  bool length_valid_ = true;
  uint64_t examined_ = 0;
};

}  // namespace common
