// The inbound workers: ThreadProcessInboundSMS.
#include "gateway/inbound/inbound_threads.h"

#include <cstdio>

#include "common/strings/strings.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "common/text/ucs2.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/process_state.h"
#include "gateway/core/settings.h"
#include "gateway/core/statistics.h"
#include "gateway/core/thread_registry.h"
#include "gateway/inbound/inbound.h"
#include "gateway/inbound/inbound_files.h"
#include "gateway/inbound/inbound_routing.h"
#include "gateway/inbound/inbound_udh.h"
#include "gateway/inbound/recombination.h"
#include "gateway/inbound/two_way.h"
#include "gateway/inbound/wap_push_in.h"
#include "gateway/message/queue_walk.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/thread.h"

namespace gw {

namespace {

// Runs the inbound worker threads. Each pass walks the inbound directory for *.IN or *.REC files,
// and ProcessFile claims each one, parses it and picks one outcome in a fixed order: first a local
// account from the routing table (for a receipt, only the sending account), then a long-message
// part or an MMS WAP push judged by its UDH, and last a 2-way command. A file nothing takes is
// copied as .SMS, and one the command's server or the push handler rejects is copied as .BAD;
// after a copy the original is deleted. An incomplete outcome leaves the file for the next pass.
// ThreadProcessInboundSMS repeats passes, joins stored parts after each kind-1 pass, and idles on
// an event only when a pass completed nothing.
constexpr char kTag[] = "ThreadProcessInboundSMS";
// How long an idle worker waits for new work before scanning again; the wait is split into
// kStopCheckMs slices.
constexpr uint32_t kIdleWaitMs = 1000;
constexpr uint32_t kStopCheckMs = 100;

// Complete deletes the file, and Incomplete leaves it for the next pass. KeepAsSms and KeepAsBad
// first write a .SMS or .BAD copy and then delete the file, or fall back to Incomplete when the
// copy fails.
enum class Outcome { Complete, Incomplete, KeepAsSms, KeepAsBad };

// A connection's own ReceiveMMS enables MMS only when it is true. Otherwise the ORVIK default
// applies, "No" when unset, so a false connection value cannot override a true global one.
bool ReceivesMms(const std::string& connection) {
  if (!connection.empty() &&
      common::IsTrueValue(pradlo::SMSIniGetProfileString(FormatLinkName(connection), "ReceiveMMS"))) {
    return true;
  }
  return common::IsTrueValue(pradlo::SMSIniGetProfileString("ORVIK", "ReceiveMMS", "No"));
}

// Writes the copy of an inbound file under its name with another extension,
// replacing an older copy of that name.
bool WriteOutcomeCopy(const std::string& path, const std::string& content,
                      std::string_view extension) {
  // Only a dot after the last slash counts as an extension. "00000001.in" becomes "00000001.SMS",
  // while a name without one, even under a dotted directory, just gets the extension appended.
  std::string copy = path;
  size_t slash = copy.rfind('/');
  size_t dot = copy.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) copy.resize(dot);
  copy += extension;
  // On failure, the caller turns the outcome into Incomplete, so the original stays and a later
  // pass tries again.
  if (!plat::WriteWholeFileAtomic(copy, content)) {
    DebugLogF(kTag, "Error creating %s", copy.c_str());
    return false;
  }
  return true;
}

}  // namespace

void FileDateTime(const plat::File& file, std::string& date, std::string& time) {
  plat::FileIdentity identity;
  // Now is the fallback when the file's identity can't be read; the nanosecond mtime is cut to
  // whole seconds.
  int64_t mtime = plat::NowEpochSeconds();
  if (plat::GetFileIdentity(file, identity)) mtime = identity.mtime_ns / 1000000000;
  plat::LocalTime t = plat::ToLocalTime(mtime);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", t.year, t.month, t.day);
  date = buffer;
  std::snprintf(buffer, sizeof buffer, "%02d%02d%02d", t.hour, t.minute, t.second);
  time = buffer;
}

void FillTwoWayMessage(SmsMessage& message, size_t udh_octets, std::string_view relative,
                       TwoWayMessage& two_way) {
  // Only binary data is converted. GSM default-alphabet septets are unpacked from after udh_octets
  // of header, and UCS-2 hex becomes UTF-8. Any other binary data stays hex with Binary still set.
  if (message.Binary && common::IsGSMDefaultAlphabetDCS(message.DCS)) {
    message.Data = common::UnpackSeptetsHex(message.Data, udh_octets);
    message.Binary = false;
  } else if (message.Binary && common::IsUCS2DCS(message.DCS)) {
    message.Data = common::UCS2HexToUTF8(message.Data);
    message.Binary = false;
  }
  two_way.sender = message.Sender;
  two_way.recipient = message.PhoneNumber;
  two_way.text = message.Data;
  two_way.udh = message.UDH;
  two_way.pid = message.PID;
  two_way.dcs = message.DCS;
  two_way.binary = message.Binary;
  two_way.file_name = common::GetFileNameFromPath(relative);
  two_way.smpp_options = message.SMPPOptions;
  two_way.service_type = message.ServiceType;
  two_way.received_smsc = message.ReceivedSMSC;
  two_way.route_name = message.RouteName;
  two_way.receipt_message_id = message.ReceiptMessageId;
  two_way.receipt = (message.MessageFlags & kFlagIsReceipt) != 0;
}

// Any kind other than 1 or 2 is stored as 0, which RunPass treats like 1 (the *.IN pattern).
// However, ThreadProcessInboundSMS joins long-message parts only for kind 1.
InboundWorker::InboundWorker(int kind) : kind_(kind == 1 || kind == 2 ? kind : 0), runner_(kTag) {}

int WalkInboundDirectory(
    std::string_view pattern,
    const std::function<bool(const std::string& root, const std::string& relative)>& process) {
  int finished = 0;
  std::string root = GetSmsInDirectory();
  QueueWalk walk;
  // Nothing matched, so nothing was finished. The stop check follows each file, so the file in
  // hand is always processed before a stop ends the pass.
  if (!QueueFindFirst(walk, root, pattern)) return 0;
  do {
    if (process(root, walk.result)) ++finished;
    if (StopRequested()) {
      QueueFindClose(walk);
      break;
    }
  } while (QueueFindNext(walk));
  return finished;
}

int InboundWorker::RunPass() {
  return WalkInboundDirectory(kind_ == 2 ? "*.REC" : "*.IN",
                              [this](const std::string& root, const std::string& relative) {
                                return ProcessFile(root, relative);
                              });
}

bool InboundWorker::ProcessFile(const std::string& root, const std::string& relative) {
  std::string path = root + relative;
  // Settings are read per file, so a change to the 2-way settings applies from the next file on.
  TwoWaySettings settings = ReadTwoWaySettings();
  plat::File file;
  // When the claim fails, the file is left untouched and not counted as finished; a later pass
  // meets it again.
  if (!ClaimInboundFile(path, file)) return false;
  DebugLogF(kTag, "Processing %s...", relative.c_str());

  std::string content;
  if (!file.ReadAll(content)) {
    DebugLogF(kTag, "Processing incomplete %s...", relative.c_str());
    return false;
  }
  SmsMessage message;
  ParseSMSMessage(content, message);
  // A file naming neither sender nor recipient is deleted without decrementing kStatSmsInQSize,
  // unlike the normal completion at the end.
  if (message.Sender.empty() && message.PhoneNumber.empty()) {
    DebugLogF(kTag, "Processing complete (empty) %s...", relative.c_str());
    DeleteInboundFile(file);
    return true;
  }

  TwoWayMessage two_way;
  FileDateTime(file, two_way.date, two_way.time);

  // These two DCS values are treated as 0 before the UDH and conversion steps look at the message.
  if (message.DCS == 0x11 || message.DCS == 0xF1) message.DCS = 0;
  InboundUdh udh = ParseInboundUdh(message.UDH);
  bool receive_mms = ReceivesMms(message.ModemName);
  // A push to the MMS port counts only when ReceivesMms agrees. Otherwise it is not an MMS push
  // and may be routed or reach the 2-way step like any other message.
  bool mms_push = udh.ports && udh.destination_port == kWapPushMmsPort && receive_mms;

  Outcome outcome = Outcome::Complete;
  bool decided = false;

  // A local account the routing table names takes the message as it is; a
  // receipt goes only to the account that sent its message.
  if (!mms_push && (!message.PhoneNumber.empty() || !message.RouteToLocalUser.empty())) {
    std::string user;
    const bool found =
        (message.MessageFlags & kFlagIsReceipt) != 0
            ? FindReceiptRoute(message.RouteToLocalUser, user)
            : FindInboundSMSRoute(message.PhoneNumber, message.ServiceType,
                                  message.RouteToLocalUser, user);
    // A failed delivery leaves the file for a retry instead of falling through to the other steps.
    if (found && !IsInboundDirectoryUser(user)) {
      // (The inbound directory is where the file already is: delivering it
      // there again would only make the same file anew.)
      outcome = DeliverReceivedSMS(message, user, path) ? Outcome::Complete : Outcome::Incomplete;
      decided = true;
    }
  }

  if (!decided && udh.present) {
    // If storing fails, the file stays and is stored again on a later pass, where the part file of
    // the same name is replaced.
    if (udh.IsJoinablePart()) {
      DebugLogF(kTag, "SAR Segment Reference = %X, Count = %u, Current = %u", udh.reference,
                udh.count, udh.sequence);
      outcome = StoreSarPart(content, message.Sender, udh) ? Outcome::Complete
                                                           : Outcome::Incomplete;
      decided = true;
    } else if (mms_push) {
      switch (HandleWapPush(message)) {
        case WapPushResult::Complete:
          decided = true;
          break;
        case WapPushResult::Incomplete:
          outcome = Outcome::Incomplete;
          decided = true;
          break;
        case WapPushResult::Unroutable:
          // Kept where the operator sees it, as a failed command's file is.
          outcome = Outcome::KeepAsBad;
          decided = true;
          break;
        // decided stays false, so the push goes on to the 2-way step.
        case WapPushResult::NotHandled:
          break;
      }
    } else if (udh.ports) {
      DebugLogF(kTag, "UDH Dest Port = %u", unsigned{udh.destination_port});
    }
  }

  if (!decided) {
    // This converts message.Data in place for the command. The .SMS or .BAD copy is written from
    // content, the file as it was read.
    FillTwoWayMessage(message, udh.octets, relative, two_way);
    TwoWayCommand command;
    // With no command matching, the message is kept as .SMS for other applications.
    if (GetProgramToExecute(two_way, command)) {
      switch (runner_.Run(command, two_way, settings)) {
        case TwoWayOutcome::Done:
          outcome = Outcome::Complete;
          break;
        case TwoWayOutcome::HttpError:
          outcome = Outcome::KeepAsBad;
          break;
        case TwoWayOutcome::NotCompleted:
          outcome = Outcome::Incomplete;
          break;
      }
    } else {
      outcome = Outcome::KeepAsSms;
    }
  }

  if (outcome == Outcome::KeepAsBad || outcome == Outcome::KeepAsSms) {
    if (!WriteOutcomeCopy(path, content, outcome == Outcome::KeepAsBad ? ".BAD" : ".SMS")) {
      outcome = Outcome::Incomplete;
    }
  }
  if (outcome == Outcome::Incomplete) {
    DebugLogF(kTag, "Processing incomplete %s...", relative.c_str());
    return false;
  }
  DebugLogF(kTag, "Processing complete %s...", relative.c_str());
  DeleteInboundFile(file);
  // The inbound queue size falls by one only for files completed here.
  SubtractStatistic(kStatSmsInQSize, 1);
  return true;
}

void ThreadProcessInboundSMS(int kind) {
  ThreadFrame frame(kTag);
  InboundWorker worker(kind);
  // Kind 2 waits on the receipt event; every other kind waits on the message event.
  plat::AutoResetEvent& event = worker.kind() == 2 ? InboundReceiptEvent() : InboundSmsEvent();
  while (!StopRequested()) {
    bool debug = Settings().Debug;
    if (debug) DebugLog(kTag, "Begin scan loop");
    int completed = worker.RunPass();
    // Joining runs after every kind-1 pass, even one that processed nothing, so stored parts that
    // have waited long enough are joined without new input.
    if (worker.kind() == 1 && !StopRequested()) RecombineSARMessages();
    if (debug) DebugLog(kTag, "End scan loop");
    // Idle: wait for new work in short slices, so that a stop is not held up.
    for (uint32_t waited = 0; completed == 0 && waited < kIdleWaitMs && !StopRequested();
         waited += kStopCheckMs) {
      if (event.Wait(kStopCheckMs)) break;
    }
    // This runs after every pass, whether the worker idled or not.
    worker.runner().AfterPass();
  }
}

}  // namespace gw
