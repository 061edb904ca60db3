// The send cycle of a connection thread: one pass over the whole outbound
// queue, claiming each message this connection should send, handing it to
// the connection's own submission, and settling the outcome.
//
// There is no dispatcher and no in-memory queue: every connection thread
// scans Q/ and its sub-queues itself (queue_walk.h) and claims a file by
// its lock (common/queue/queue_file_claim.h); only the holder sends, rewrites or
// deletes it. Messages for local accounts are handed to inbound processing
// instead. Files: reads and deletes Q/**/*.REQ, rewrites the retry state of
// a failed one in place, writes .ERR copies and failure receipts (through
// queue_outcome.h and inbound processing), long-message locks
// (long_message_locks.h), SMSOUT lines and statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/links/connection_thread.h"
#include "gateway/message/long_message_locks.h"
#include "gateway/message/queue_outcome.h"

namespace gw {

// One claimed message handed to a connection.
struct SendItem {
  ClaimedMessage message;
  std::string directory;  // its queue directory, ends with '/'
  SarLock lock;           // the long-message lock, when one applies
};

// What a connection made of a message.
struct SubmitOutcome {
  enum class Kind {
    Accepted,   // the SMSC took it
    Failed,     // see final and hold
    Untouched,  // not attempted after all: the file stays exactly as it was
    TakenOver,  // the connection keeps the claim and settles it itself later
  };
  Kind kind = Kind::Failed;
  std::string error_text;
  std::string smsc_message_id;  // for the SMSOUT line
  std::string sender;           // the sender the connection used
  bool final = false;           // the connection's own rules fail it for good now
  bool hold = false;            // the connection could not be reached: the retry
                                // count is held below RetryMaxAttempts
  uint32_t failure_code = 0;    // for the failure receipt of a final failure
  bool link_lost = false;       // the connection failed: the pass ends here
  std::vector<ClaimedMessage> joined;  // other segments sent with it, settled alike
};

// A connection's way of submitting one message. Called on the connection
// thread with the file claimed and loaded; it may wait for the send
// interval (WaitSendInterval) and block on the network.
class MessageSubmitter {
 public:
  virtual ~MessageSubmitter() = default;
  virtual SubmitOutcome Submit(ConnectionThreadState& state, SendItem& item) = 0;
};

struct PassResult {
  uint32_t sent = 0;         // messages accepted
  bool link_failed = false;  // a submission reported the connection lost
  bool work_left = false;    // a sub-queue was left for UserQueueThreshold
  bool busy_seen = false;    // a file was held elsewhere or still being written
};

// One pass over the queue (see the file comment). Ends early when the
// program stops, a restart is due or a submission reports the link lost.
PassResult RunQueuePass(ConnectionThreadState& state, MessageSubmitter& submitter);

// Settles an outcome: accepted (with each joined segment), a temporary or
// final failure (RetryMaxAttempts against the retry count unless held or
// final already), or nothing for Untouched and TakenOver; then releases the
// long-message lock. The SMPP asynchronous queue calls it for the files it
// took over.
void SettleOutcome(ConnectionThreadState& state, SendItem& item, SubmitOutcome& outcome);

// The calls into inbound processing and accounting that settling makes.
const OutcomeHooks& SendCycleHooks();

// The retry count a failure writes: the loaded count + 1; when held, never
// RetryMaxAttempts or more (RetryMaxAttempts - 1, or 0).
int32_t NextRetryCount(int32_t loaded, int32_t max_attempts, bool hold);

}  // namespace gw
