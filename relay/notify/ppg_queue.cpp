// The push proxy gateway queue; see ppg_queue.h.
#include "relay/notify/ppg_queue.h"

#include "common/queue/queue_file_claim.h"
#include "common/runtime/process_state.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/alerts.h"
#include "relay/core/debug_log.h"
#include "relay/core/thread_frame.h"
#include "relay/notify/pap_client.h"

namespace relay {
namespace {

constexpr char kTag[] = "ThreadProcessPPGQ";
// Caps the phone number, content type and application id; Data is never cut, since a cut hex body
// would be a corrupt push.
constexpr size_t kMaxKeyValue = 99;
constexpr uint32_t kSleepSteps = 5;  // of one second each, between scans

// The value of line when it begins with key (any case), blanks after "="
// skipped; false otherwise.
bool KeyValue(std::string_view line, std::string_view key, std::string_view& value) {
  // The key passed in includes its "=", so a line matches only when "=" follows the key directly,
  // with no blank before it.
  if (!common::StartsWithNoCase(line, key)) return false;
  value = line.substr(key.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return true;
}

}  // namespace

PpgJob ReadPpgJob(std::string_view text) {
  PpgJob job;
  size_t pos = 0;
  while (pos < text.size()) {
    // CR LF, or a lone CR or LF, ends a line: no value keeps a line break.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Steps past the line end: two characters for CR LF, one otherwise. For "A\n\rB" the LF and
    // the CR count as two ends, so an empty line follows and the read stops. On the last line
    // without an end, pos passes text.size() and the loop ends.
    pos = end + (text.substr(end).starts_with("\r\n") ? 2 : 1);
    // The first empty line ends the job: keys after it, Data among them, are ignored.
    if (line.empty()) break;
    std::string_view value;
    if (KeyValue(line, "PhoneNumber=", value)) {
      // Values longer than 99 characters are cut to their first 99.
      job.phone_number = value.substr(0, kMaxKeyValue);
    } else if (KeyValue(line, "ContentType=", value)) {
      job.content_type = value.substr(0, kMaxKeyValue);
    } else if (KeyValue(line, "XWapApplicationId=", value)) {
      job.application_id = value.substr(0, kMaxKeyValue);
    } else if (KeyValue(line, "Data=", value)) {
      job.data = value;
    }
  }
  return job;
}

bool IsPushablePhoneNumber(std::string_view number) {
  // Only one leading "+" is dropped, so "+" alone becomes empty and is refused.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void ProcessPPGQueue(const std::string& dir, const PapSender& send, int64_t now_epoch_seconds) {
  // 0 means the clock; a test passes a later time to age jobs without waiting.
  const int64_t now = now_epoch_seconds != 0 ? now_epoch_seconds : plat::NowEpochSeconds();
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "*.REQ", entries);
  for (const plat::DirEntry& entry : entries) {
    // Jobs not yet reached stay in the directory for the next scan after a restart.
    if (common::StopRequested()) return;
    if (entry.is_dir) continue;
    const std::string path = dir + entry.name;
    plat::File file;
    // A job that cannot be claimed (being written, or held by another scanner) is left for a later
    // scan.
    if (common::ClaimQueueFile(path, file) != common::ClaimResult::Claimed) continue;
    std::string text;
    if (!file.ReadAll(text)) continue;
    const PpgJob job = ReadPpgJob(text);
    if (job.phone_number.empty()) {
      DebugLogF(kTag, "No phone number in %s: deleted unsent", path.c_str());
      common::DeleteClaimedFile(file);
      continue;
    }
    if (!IsPushablePhoneNumber(job.phone_number)) {
      common::MoveQueueFileAside(path, "a job whose phone number is not + and digits");
      continue;
    }
    // Only a result of exactly 1 counts as taken; any other value leaves the job for the next
    // scan.
    if (send(job.phone_number, job.content_type, job.application_id, job.data) == 1) {
      common::DeleteClaimedFile(file);
      continue;
    }
    const int64_t written = plat::FileMTime(path);
    // The age comes from the file's modification time; a negative time never gives up. Written at
    // T, the job stays through now = T + 86400 and is moved aside from T + 86401.
    if (written >= 0 && now - written > kPpgJobGiveUpSeconds) {
      const std::string text_line = "The push proxy gateway refused the push job " + path +
                                    " for a day: moved aside";
      DebugLog(kTag, text_line.c_str());
      // The alert is raised only when the move succeeded; a failed move leaves the job to be
      // posted again.
      if (common::MoveQueueFileAside(path, "a job the push proxy gateway refused for a day")) {
        LogEventAndAlert(common::kAlertError, text_line);
      }
    }
  }
}

void ThreadProcessPPGQ() {
  ThreadFrame frame(kTag);
  std::string dir = pradlo::GetProgramDataDirectory();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += "OUTPPGQ/";
  // The sender is passed in so that tests can replace the post with a recorder.
  const PapSender send = [](std::string_view number, std::string_view content_type,
                            std::string_view application_id, std::string_view data) {
    return DeliverWAPPushViaPAP(number, content_type, application_id, data);
  };
  while (!common::StopRequested()) {
    ProcessPPGQueue(dir, send);
    // Each pass is one scan, then 5 × 1000 ms of sleep that ends early on a stop request.
    common::SleepUnlessStopping(kSleepSteps * 1000);
  }
}

}  // namespace relay
