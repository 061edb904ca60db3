// Helpers of the C entry points of an SMSC engine's shared library: texts
// from the gateway, its "name=value; ..." extra parameters, the connect of
// a socket the gateway owns, and the "code: text" of a result code. No
// files. Thread-safe; ConnectToSmsc blocks for the resolve and connect.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "libs/smsc_engine/engine_log.h"

namespace smsc {

// A text from the gateway; empty for null.
std::string Text(const char* text);

// Copies text into the gateway's buffer of size bytes, cut to fit and
// NUL-terminated; nothing for a null buffer or a size of 0.
void CopyOut(const std::string& text, char* buffer, size_t size);

// The value of "name=" among ';' separated items (blanks after ';'
// skipped); empty when there is none.
std::string ExtraValue(const std::string& items, const char* name);

// Resolves host and connects socket_fd to its first address and port
// within 30 seconds. False (with a notice under tag naming connection)
// when the host is unknown or the connect fails.
bool ConnectToSmsc(int socket_fd, const std::string& connection, const char* host,
                   unsigned int port, EngineLog& log, const char* tag);

struct ErrorText {
  unsigned code;
  const char* text;
};

// The text of code from table: the bare text for 0 and the library's own
// codes (0xFFFF0000 and up), known_format (given code and text) for the
// protocol's codes, unknown_format (given code) for a code not in table.
// The result lives in a per-thread buffer until the next call.
const char* ErrorTextOf(std::span<const ErrorText> table, unsigned code, const char* known_format,
                        const char* unknown_format);

}  // namespace smsc
