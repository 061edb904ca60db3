// The push proxy gateway queue: WAP push jobs (OUTPPGQ/<8 hex>.req, written
// by the delivery engine's hand-off and by the gateway's web interface) are
// posted to [WAPPPG] URL with DeliverWAPPushViaPAP and deleted once the
// push proxy gateway took them. A job it refuses stays and is posted again
// at the next scan; one still refused a day after it was written is moved
// aside as .ERR with an error alert. Every job is claimed
// (common::ClaimQueueFile) before it is read, so a job still being written
// or held by another scanner is passed over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace relay {

// What a job says: its lines up to the first empty one, keys compared
// without regard to case, blanks after "=" skipped; other lines (the
// section head among them) are ignored.
struct PpgJob {
  std::string phone_number;    // at most 99 characters
  std::string content_type;    // at most 99
  std::string application_id;  // XWapApplicationId=, at most 99
  std::string data;            // hex push body, whole: a cut one is a corrupt push
};
PpgJob ReadPpgJob(std::string_view text);

// A phone number the PAP control entity may carry: an optional "+", then
// digits only (at least one).
bool IsPushablePhoneNumber(std::string_view number);

// Posts one push; 1 when the push proxy gateway took it.
using PapSender = std::function<int(std::string_view number, std::string_view content_type,
                                    std::string_view application_id, std::string_view data)>;

// Seconds a refused job is posted again before it is moved aside.
inline constexpr int64_t kPpgJobGiveUpSeconds = 24 * 60 * 60;

// One scan of dir (*.REQ, any case): each job is sent and deleted; a job
// without a phone number is deleted unsent; one whose number is not
// pushable is moved aside; a refused one stays (moved aside when older
// than kPpgJobGiveUpSeconds at now_epoch_seconds, 0 for now).
void ProcessPPGQueue(const std::string& dir, const PapSender& send,
                     int64_t now_epoch_seconds = 0);

// Every 5 s, ProcessPPGQueue of <program data>/OUTPPGQ/ through
// DeliverWAPPushViaPAP, until the stop flag. Started by main only when
// [WAPPPG] URL is set.
void ThreadProcessPPGQ();

}  // namespace relay
