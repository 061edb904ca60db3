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

#include "common/strings.h"
#include "libs/ferlo/ferlo_api.h"
#include "platform/file.h"
#include "platform/socket.h"

namespace gw {

// Appends as much of text as keeps buffer below buffer_size characters (the
// size of a fixed field including its terminating NUL): nothing when buffer
// already holds buffer_size - 1 characters or more.
void AppendBounded(std::string& buffer, std::string_view text, size_t buffer_size);

// One-line escaping of line breaks (see common/strings.h), by the names the
// gateway has always called it.
using common::EscapeCrLf;
using common::UnescapeCrLf;

// Creates every missing directory of path; the text after the last '/' is a
// file name and is not created, so a directory path ends with '/'. True when
// the directory exists afterwards.
bool CreateDirectoryPath(const std::string& path);

// Writes text as one line: CR and LF become the escapes of EscapeCrLf, so a
// value can never start a new line of the file. False when the write fails;
// an unescaped line is never written.
bool WriteEscapedLine(plat::File& file, std::string_view text);

// Steps over a UTF-8 byte-order mark at the current position; anything else
// leaves the position where it was.
void SkipUtf8Bom(plat::File& file);


constexpr uint32_t kOpenRetrySleepMs = 100;

// Opens path as plat::OpenFile does. While another holder has the file (a
// SharingViolation) it sleeps 100 ms and tries again, until time_limit_ms
// since the first attempt have passed. When the file's directory is missing
// it creates the directory path and tries once more at once. Returns the
// last result; out holds the file on Ok. May block up to the time limit.
plat::FileError OpenFileWithRetry(const std::string& path, plat::Access access,
                                  plat::Share share, plat::Disposition disposition,
                                  plat::File& out, uint32_t time_limit_ms);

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

// Sends all of data, through the SSL session when one is given and SSL is
// available, else on the socket (waiting up to 60 s for room each time).
// False, after logging "Error on send data" under "SendData", when any part
// cannot be sent.
bool SendData(plat::Socket socket, FerloSession* ssl, const void* data, size_t length);
inline bool SendData(plat::Socket socket, FerloSession* ssl, std::string_view data) {
  return SendData(socket, ssl, data.data(), data.size());
}

}  // namespace gw
