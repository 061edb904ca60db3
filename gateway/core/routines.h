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

#include "common/files/file_routines.h"
#include "common/http/request_scan.h"
#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "libs/ferlo/ferlo_api.h"
#include "platform/file.h"
#include "platform/socket.h"

namespace gw {

// Bounded appending, directory paths and the open that waits for another
// holder (common/files/file_routines.h), and the one-line escaping of line breaks
// (common/strings/strings.h), by the names the gateway has always called them.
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

// The completeness test of a received request (common/http/request_scan.h).
using common::HttpRequestScan;
using common::IsHttpRequestComplete;

// The socket send of the web and SMPP servers (common/runtime/sockets.h).
using common::SendData;

}  // namespace gw
