// Writing a checked web submission: one queue message file per recipient
// and segment, or, for more recipients than MaxQDirEntries, one bulk job.
//
// Writes (each file published by rename, complete or not at all):
// - outbound files "<prefix><8 hex>.req" and segments
//   "SAR-<prefix><recipient>-<id>-<count>-<n>.req" into the queue directory
//   of the route, account and send time (directories.h); the connection
//   threads claim and delete them;
// - simulated received messages, ".in", into the SMS-IN directory for the
//   inbound workers;
// - bulk jobs <bulk root>/<prefix><8 hex>/ with BUILD.LCK (held while the
//   job is written), an optional "QDelay-<yyyymmddhhmm>.FLG", the bodies
//   "M<n>.REQ" and the recipient lists "R<7 digits>.BLK"; the bulk queue
//   threads expand them once BUILD.LCK is gone.
// Also logs each file (SMSWEB, the account's log), notifies the accounting
// side and counts statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/core/directories.h"
#include "gateway/core/pacing.h"
#include "gateway/submit/web/queue_file_text.h"
#include "gateway/submit/web/segmentation.h"
#include "gateway/submit/web/submission_accounting.h"

namespace gw {

struct SubmissionFiles {
  QueueFileFields fields;
  SegmentedMessage message;
  std::vector<std::string> recipients;
  std::string requested_route;      // SMSCRoute of the request
  SendTime delay;                   // year 0: no delay
  std::string account;              // web account, empty for anonymous
  std::string peer;                 // client address
  NamedCounter* counter = nullptr;  // running sequence with SeparateUserQueues
  AccountDecision decision;         // per-recipient routes and charges
  AccountingMessage accounting;
};

struct WrittenFiles {
  size_t files = 0;                      // queue files (or bulk entries) written
  int64_t charge = 0;                    // their charges, thousandths
  std::vector<std::string> submit_info;  // "MessageID=%s, Recipient=%s"
  size_t unqueued = 0;  // recipients not (or not wholly) queued: a failed write or a stop
  // The account's quota or credit refused the submission as it was taken
  // on (the refusal's text): nothing written, nothing charged.
  std::string refusal;
};

// True when a submission to that many recipients is written as a bulk job.
bool IsBulkSubmission(size_t recipients, bool inbound);

// Takes the submission on against the account's quota and credit
// (TakeSubmission; a refusal in refusal), writes it (queue files or a bulk
// job), stopping early when the program stops; the account is debited and
// counted for what was written (the counters made durable with the files,
// before the return); counts statistics. Nothing written, nothing charged.
WrittenFiles WriteSubmissionFiles(const SubmissionFiles& submission);

}  // namespace gw
