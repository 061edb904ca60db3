// The WAP push hand-off of the relay: a push for a handset leaves as a push
// proxy gateway job (OUTPPGQ/<8 hex>.req, when [WAPPPG] URL is set), as an
// IP notification entry (IPNOTIFY/<8 hex>.ipn, when [IPNotify] lists the
// handset), or as binary SMS request files in the gateway's MMSQ__ queue
// (one file, or SAR-<number>-<ref>-<count>-<n>.req segments). Every file is
// published by rename and durable when this returns (or at the commit of
// the caller's batch). Logging and charging
// stay with the caller. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/queue/queue_file_writer.h"

namespace relay {

struct PushHandOff {
  std::string hex;            // the whole push PDU, upper-case hex, transaction id first
  bool mms = true;            // an MMS PDU (else a Service Indication)
  std::string number;         // the handset's normalised number
  std::string recipient;      // the recipient as its line gives it, without suffix
  uint32_t position = 0;      // the recipient's position in the list (queue batches)
  std::string message_id;     // MessageID= of an IP notification entry; empty: no line
  std::string submitter_text; // SubmittedBy=
  std::string sms_sender;     // Sender=; empty: no line
  std::string sender_account; // its own queue with SeparateUserQueues for a "VASP:" account
  std::vector<std::string> extra_args;  // "name=value" lines of the request files
};

enum class PushWay { kJob, kIpNotify, kSms };

struct PushHandOffResult {
  bool ok = false;                 // at least the job, the entry or one segment was written
  PushWay way = PushWay::kSms;
  std::vector<std::string> files;  // file names (no directory) written
};

// Hands push off the first way that applies. More than 255 segments: not
// sent (logged), ok false. With a batch, the files are placed in it and
// durable at its commit (the caller's one commit for all its files);
// without, each is durable when this returns.
PushHandOffResult HandOffWapPush(const PushHandOff& push, common::QueueFileBatch* batch = nullptr);

// The request files of a push for the gateway in dir: the hex PDU in one
// segment (SendLongMessagesAsIs, or at most 266 digits) or in segments of
// 254 (ConcatRef16Bit) or 256 digits, each with its user data header.
// submitted_by and sender give their lines when not empty; tail (CRLF
// lines) follows Binary=1. Returns the names of the files queued (none on
// failure; segments already queued stay).
struct PushRequestLines {
  std::string submitted_by;
  std::string sender;
  std::string tail;
};
std::vector<std::string> QueuePushRequests(const std::string& dir, std::string_view recipient,
                                           std::string_view pdu_hex, uint8_t reference,
                                           const PushRequestLines& lines = {},
                                           common::QueueFileBatch* batch = nullptr);

// The extra arguments that may become request lines: "name=value" with a
// valid queue key that the hand-off does not write itself and that is not
// MMWAPURLOnly or MMWAPTemplate-*; the others are dropped (logged). A
// "Sender" (the gateway's web form passes one) is kept unless sender_written:
// the hand-off writes its own Sender line only for a call's SMS sender.
std::string ExtraArgumentLines(const std::vector<std::string>& extra_args, bool sender_written = true);

}  // namespace relay
