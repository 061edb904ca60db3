// The relay's instance of the debug-log engine.
#include "relay/core/debug_log.h"

#include <algorithm>
#include <cstdarg>

#include "common/runtime/debug_log.h"
#include "common/strings/log.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"

namespace relay {
namespace {

common::DebugLogEngine& Engine() {
  static common::DebugLogEngine engine(kDebugLogName, kDebugBakName);
  return engine;
}

void SinkToDebugLog(const char* tag, const char* text) { DebugLog(tag, text); }
bool DebugLogOn() { return Engine().enabled(); }

}  // namespace

int DebugLog(const char* tag, const char* text) { return Engine().Log(tag, text); }

int DebugLogF(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = Engine().LogV(tag, format, args);
  va_end(args);
  return written;
}

void DebugLogRequest(const char* tag, std::string_view head, std::string_view body) {
  // The debug log masks the passwords of the path and the Authorization and
  // escapes the line ends; other control bytes are shown as "?" (masking here
  // too would mask the mask and the next header).
  std::string text(head.substr(0, kMaxLoggedHead));
  // A query may carry a message or a secret (a text, the over-the-air
  // settings' secrets and PIN): of the request line and a Referer (a page's
  // earlier address) only the fields that address a request show.
  for (size_t line = 0; line < text.size();) {
    const size_t end = std::min(text.find('\n', line), text.size());
    if (line == 0 || common::StartsWithNoCase(std::string_view(text).substr(line), "Referer:")) {
      const std::string shown =
          common::MaskMessageQuery(std::string_view(text).substr(line, end - line));
      text.replace(line, end - line, shown);
      line += shown.size();
    } else {
      line = end;
    }
    if (line < text.size()) ++line;
  }
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\r' && c != '\n') || u == 0x7F) c = '?';
  }
  DebugLog(tag, text.c_str());
  if (!body.empty()) common::DebugHexDump(tag, body);
}

void ConfigureDebugLog(bool enabled, uint64_t max_bytes, const std::string& directory) {
  Engine().Configure({enabled, max_bytes, directory});
  common::SetLogSink(SinkToDebugLog, DebugLogOn);
}

void CloseDebugLog() { Engine().Close(); }

}  // namespace relay
