// The relay's debug log: QUIBDEBUG.LOG and QUIBDEBUG.BAK in the relay's
// debug-log directory (when Debug is on) through the engine both programs
// share (common/runtime/debug_log.h), and "tag: text" on standard error for every
// event. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

inline constexpr char kDebugLogName[] = "QUIBDEBUG.LOG";
inline constexpr char kDebugBakName[] = "QUIBDEBUG.BAK";

// Logs one event; returns the number of characters echoed to standard error.
int DebugLog(const char* tag, const char* text);
int DebugLogF(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Logs a request taken or sent: its request line and head as text (the first
// kMaxLoggedHead bytes; of the request line's and a Referer's parameters only
// the values that address a message, common::MaskMessageQuery), its body
// only as common::DebugHexDump. The body
// holds the message itself (a subject, a text, a picture, a form's fields):
// the dump is written with Debug on only, so that nothing of it reaches
// standard error alone.
inline constexpr size_t kMaxLoggedHead = 4096;
void DebugLogRequest(const char* tag, std::string_view head, std::string_view body);

// Turns the file on or off (directory ends with '/'; max_bytes 0: no size
// limit) and points common's log sink at DebugLog. The next event rotates.
void ConfigureDebugLog(bool enabled, uint64_t max_bytes, const std::string& directory);
// Closes the file; later events reach standard error only.
void CloseDebugLog();

}  // namespace relay
