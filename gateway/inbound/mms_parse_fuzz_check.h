// The properties ParseInboundMMS keeps on any input, shared by the
// libFuzzer harness and the replay of its corpus. The input's first octet
// splits the rest into the notification (that many octets) and the
// retrieved message. The caller points ZINT_DATA_DIR at a scratch data
// directory and loads the services configuration; each call removes the
// files it made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gw {

// "" when every property holds: the files are written, every header-file
// line is one CRLF line without control bytes, and every part line names a
// file that exists inside the message's part directory. Else what was wrong.
std::string CheckParseInboundMmsOnInput(const uint8_t* data, size_t size);

}  // namespace gw
