// Submits the SMSC accepted after their CommandTimeout ran out. The message
// was settled as a temporary failure and waits for its retry; the engine
// tells of the late acceptance (SMPPSetLateSubmitCallback) and it is noted
// here, so that the retry settles the message as sent with that id instead
// of submitting a copy. Memory only, no files: a restart forgets them (the
// message is then sent again). Bounded: kMaxLateAnswers notes, each kept
// kLateAnswerSeconds at most. A submit that timed out is not submitted
// again until a late answer has had as long again to come (its retry may
// be due at once: the first retry is free by default). Thread-safe; never
// blocks for long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gw {

inline constexpr size_t kMaxLateAnswers = 10000;
inline constexpr int64_t kLateAnswerSeconds = 24 * 3600;

// The engine's callback: the submit of queue file name (without extension)
// over connection was accepted late as message_id.
void NoteLateSubmit(const char* connection, const char* name, const char* message_id);

// Takes the note of queue file name, if any: the connection that got the
// late acceptance and the SMSC's id.
bool TakeLateSubmit(std::string_view name, std::string& connection, std::string& message_id);

// The submit of queue file file_name timed out now and the message waits
// for its retry.
void NoteTimedOutSubmit(std::string_view file_name);

// True while the submit of file_name timed out less than wait_seconds ago:
// its late answer may still come, so it is not submitted again yet.
bool AwaitsLateAnswer(std::string_view file_name, int64_t wait_seconds);

}  // namespace gw
