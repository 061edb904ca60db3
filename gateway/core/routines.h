// Small routines many parts of the gateway share: bounded appending, one-line
// escaping of line breaks, directory paths, an open that waits for another
// holder, the completeness test of a received HTTP request, and the socket
// send of the web and SMPP servers (plain or through an SSL session).
// Touches only the files and sockets its callers name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/file_routines.h"
#include "common/sockets.h"
#include "common/strings.h"
#include "libs/ferlo/ferlo_api.h"
#include "platform/file.h"
#include "platform/socket.h"

namespace gw {

// Bounded appending, directory paths and the open that waits for another
// holder (common/file_routines.h), and the one-line escaping of line breaks
// (common/strings.h), by the names the gateway has always called them.
using common::AppendBounded;
using common::CreateDirectoryPath;
using common::OpenFileWithRetry;
using common::EscapeCrLf;
using common::UnescapeCrLf;

// Writes text as one line: CR and LF become the escapes of EscapeCrLf, so a
// value can never start a new line of the file. False when the write fails;
// an unescaped line is never written.
bool WriteEscapedLine(plat::File& file, std::string_view text);

// Steps over a UTF-8 byte-order mark at the current position; anything else
// leaves the position where it was.
void SkipUtf8Bom(plat::File& file);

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
  uint64_t examined_ = 0;
};

// The socket send of the web and SMPP servers (common/sockets.h).
using common::SendData;

}  // namespace gw
