// Helpers of an SMSC engine's C entry points. See the header.
#include "libs/smsc_engine/api_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/socket.h"

namespace smsc {
namespace {

// Converts the gateway's C strings to and from std::string, picks a value out of ';'-separated
// extra parameters, connects a socket the gateway owns and logs any failure, and formats a result
// code from a table. The functions do not depend on each other. ErrorTextOf hands back a
// per-thread buffer that the next call on the same thread overwrites.
constexpr uint32_t kConnectWaitMs = 30000;
// Room for the longest known text with its code.
constexpr size_t kErrorTextSize = 112;

}  // namespace

std::string Text(const char* text) { return text == nullptr ? std::string() : std::string(text); }

void CopyOut(const std::string& text, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  // size - 1 leaves room for the terminator: with size 4 and text "hello", 3 bytes are copied and
  // the buffer holds "hel".
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string ExtraValue(const std::string& items, const char* name) {
  const size_t name_length = std::strlen(name);
  size_t pos = 0;
  while (pos < items.size()) {
    while (pos < items.size() && (items[pos] == ' ' || items[pos] == '\t')) ++pos;
    size_t end = items.find(';', pos);
    if (end == std::string::npos) end = items.size();
    // Only name's length is compared from pos, so "OurMsgId=" does not match "XOurMsgId=Q1", where
    // pos stops at 'X'. The value runs to the next ';' or to the end, and any blanks before that
    // ';' are kept.
    if (items.compare(pos, name_length, name) == 0) {
      return items.substr(pos + name_length, end - pos - name_length);
    }
    // After the last item, end + 1 passes items.size(), which ends the loop.
    pos = end + 1;
  }
  return {};
}

bool ConnectToSmsc(int socket_fd, const std::string& connection, const char* host,
                   unsigned int port, EngineLog& log, const char* tag) {
  // Only the first resolved address is tried; the others are not used as fallbacks.
  const std::vector<uint32_t> addresses = plat::ResolveIPv4(host);
  if (addresses.empty()) {
    log.Notice(tag, "%s: host %s not found", connection.c_str(), host);
    return false;
  }
  int error = 0;
  if (!plat::ConnectSocket(socket_fd, addresses.front(), static_cast<uint16_t>(port),
                           kConnectWaitMs, &error)) {
    log.Notice(tag, "%s: connect to %s:%u failed (error %d)", connection.c_str(), host, port,
               error);
    return false;
  }
  return true;
}

const char* ErrorTextOf(std::span<const ErrorText> table, unsigned code, const char* known_format,
                        const char* unknown_format) {
  thread_local char buffer[kErrorTextSize];
  for (const ErrorText& entry : table) {
    if (entry.code != code) continue;
    // Code 0 and codes at or above 0xFFFF0000 return the table's own text, unformatted, and leave
    // the buffer untouched.
    if (code == 0 || code >= 0xFFFF0000u) return entry.text;
    std::snprintf(buffer, sizeof buffer, known_format, code, entry.text);
    return buffer;
  }
  // A code missing from the table, such as 77 with "Unknown %u", gives "Unknown 77".
  std::snprintf(buffer, sizeof buffer, unknown_format, code);
  return buffer;
}

}  // namespace smsc
