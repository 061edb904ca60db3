// One scan of the VASP queue by a route worker.
#include "relay/routes/route_scan.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "common/files/directory_tree.h"
#include "common/mms_encoder/mms_encoder.h"
#include "common/queue/queue_file_claim.h"
#include "common/queue/skip_queue.h"
#include "common/runtime/process_state.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/route_errors.h"
#include "relay/core/transaction_log.h"
#include "relay/core/unique_names.h"
#include "relay/mms/message_types.h"
#include "relay/routes/retry_schedule.h"
#include "relay/routes/route_accounting.h"
#include "relay/routes/route_branches.h"
#include "relay/routes/route_modem.h"
#include "relay/routes/send_throttle.h"

namespace relay {
namespace {

constexpr size_t kMaxValue = 1023;
constexpr size_t kMaxRoutingText = 249;
constexpr size_t kMaxErrorInfo = 499;
constexpr size_t kMaxFailureText = 1023;
// A .MMS without its .INI is only an orphan once it is this old: the
// engine publishes the .INI first, and a writer may be between the two.
constexpr int64_t kOrphanSeconds = 300;
// An empty batch folder is removed once unchanged this long, clear of a
// writer that has just made it.
constexpr int64_t kEmptyBatchSeconds = 300;
constexpr uint32_t kRetryErrorsBeforeErrorFile = 10;
constexpr uint32_t kConnectErrorsBeforeAlert = 2;

const char* kTag = "ThreadProcessVASPQ";

std::string Routing(const std::string& ini, std::string_view key, size_t max) {
  std::string value = pradlo::IniGetString(ini, "Routing", key);
  if (value.size() > max) value.resize(max);
  return value;
}

// The queue's entries as paths below the queue directory: "*.MMS" at the
// top and one level of batch directories down. A batch directory left
// empty is removed once it has stayed so for a while (a writer that finds
// it gone makes it again).
std::vector<std::string> ListQueue(const std::string& dir) {
  std::vector<std::string> names;
  std::vector<plat::DirEntry> top;
  plat::ScanDirectory(dir, "*", top);
  for (const plat::DirEntry& entry : top) {
    if (entry.is_symlink) continue;
    if (entry.is_dir) {
      if (entry.name.empty() || entry.name[0] == '.') continue;
      std::vector<plat::DirEntry> inner;
      plat::ScanDirectory(dir + entry.name + "/", "*", inner);
      if (inner.empty()) common::RemoveStaleDirectory(dir + entry.name, kEmptyBatchSeconds, plat::NowEpochSeconds());
      for (const plat::DirEntry& file : inner) {
        if (file.is_dir || !plat::GlobMatchNoCase("*.MMS", file.name)) continue;
        names.push_back(entry.name + "/" + file.name);
      }
    } else if (plat::GlobMatchNoCase("*.MMS", entry.name)) {
      names.push_back(entry.name);
    }
  }
  return names;
}

void LogTransaction(const RouteWorkerState& state, const RouteMessage& message, size_t i,
                    std::string_view status, uint32_t size) {
  LogQuibTransaction(RouteEventName(message.type), "VASP:" + state.route, message.sender,
                     message.recipients[i], status, message.file_name, size);
}

bool Finished(const RouteMessage& message, size_t i) {
  return i < message.finished.size() && message.finished[i];
}

void SendBatches(RouteWorkerState& state, RouteMessage& message) {
  const size_t count = message.recipients.size();
  const size_t step = std::max<uint32_t>(state.config.max_recips, 1);
  for (size_t start = 0; start < count && !common::StopRequested(); start += step) {
    RouteBatch batch{start, std::min(count, start + step)};
    if (message.type == kMmsDeliveryInd) batch.end = start + 1;
    std::string server = state.config.server;
    WaitVASPThrottle(state.throttle);
    state.request_made = true;
    RouteBranch branch = GetRouteBranch(state.config.protocol);
    if (state.config.protocol == RouteProtocol::None || server.empty()) {
      std::string error = "Invalid QUIB route for VASP " + state.route;
      DebugLog(kTag, error.c_str());
      RouteConnectionFailure(state, error);
    } else if (branch.batch == nullptr) {
      std::string error =
          std::string(RouteProtocolName(state.config.protocol)) + " routes are not available in this build";
      DebugLog(kTag, error.c_str());
      RouteConnectionFailure(state, error);
    } else {
      branch.batch(state, message, batch, server);
      // The next batch would meet the same unreachable peer.
      if (state.connect_failed) break;
      continue;
    }
    break;
  }
}

// After the batches: a temporary failure, or an entry past its age, adds a
// try; past the limit the route's remaining recipients fail for good.
void SettleMessage(RouteWorkerState& state, RouteMessage& message) {
  if (state.retry_errors != 0 || IsPastRetryMaxAge(message.path)) {
    uint32_t tries = static_cast<uint32_t>(
                         std::max(0, common::DecimalValue(Routing(message.ini_path, "RetryCount", 20)))) + 1;
    std::string reason = Routing(message.ini_path, "LastErrorInfo", kMaxErrorInfo);
    if (reason.empty()) reason = state.last_error;
    if (reason.empty()) reason = "Unable to deliver message";
    bool final_failure = tries > state.retry_limit || IsPastRetryMaxAge(message.path);
    for (size_t i = 0; i < message.recipients.size(); ++i) {
      // Recipients an earlier batch settled keep their outcome.
      if (Finished(message, i)) continue;
      if (!final_failure) {
        LogTransaction(state, message, i, "Retry Pending - " + reason, 0);
        continue;
      }
      std::string text = "FAILED - " + reason;
      if (text.size() > kMaxFailureText) text.resize(kMaxFailureText);
      FailRouteRecipient(state, message, i, text, 0, "Message Delivery Failure");
    }
  } else if (state.connect_failed) {
    // Only a failure while sending this message leaves it pending (the
    // count may hold an earlier message's), and only for a recipient no
    // batch has settled.
    for (size_t i = 0; i < message.recipients.size(); ++i) {
      if (Finished(message, i)) continue;
      std::string reason = state.last_error.empty() ? "Unable to deliver message" : state.last_error;
      LogTransaction(state, message, i, "Retry Pending - " + reason, 0);
      break;
    }
  }
}

// The retry record is written in one rewrite of [Routing], so a reader
// never sees a count without its reason.
void WriteRetryRecord(const RouteMessage& message, const std::string& last_error) {
  auto routing = pradlo::IniGetSection(message.ini_path, "Routing");
  auto set = [&routing](std::string_view key, const std::string& value, bool only_when_empty) {
    for (auto& [k, v] : routing) {
      if (!common::EqualsNoCase(k, key)) continue;
      if (!only_when_empty || v.empty()) v = value;
      return;
    }
    routing.emplace_back(std::string(key), value);
  };
  int32_t count = std::max(0, common::DecimalValue(Routing(message.ini_path, "RetryCount", 20)));
  std::string now = common::GetTimeStampNow();
  set("RetryCount", std::to_string(count + 1), false);
  set("LastRetryTime", now, false);
  set("FirstAttemptTime", now, true);
  if (!last_error.empty()) set("LastErrorInfo", last_error, false);
  pradlo::IniWriteSection(message.ini_path, "Routing", routing);
}

void WaitUntil(int64_t epoch_seconds) {
  while (plat::NowEpochSeconds() < epoch_seconds && !common::StopRequested()) plat::SleepMs(1000);
}

// The outcome step after an entry on which a request was made.
// The claim is held while the retry record is written and let go before
// any back-off wait.
void ApplyOutcome(RouteWorkerState& state, RouteMessage& message, plat::File& claim) {
  if (state.connect_errors != 0 || state.retry_errors != 0) {
    if (state.reused_connection) {
      // The kept connection may have gone stale under us: try the entry
      // again on a fresh one at the next scan, without a retry record.
      if (state.connection.IsOpen()) {
        common::CloseKeepAlive(state.connection);
        DebugLog(kTag, "closing keep-alive connection after error");
      }
    } else if (state.connect_errors != 0) {
      RouteModemAfterConnectError(state);
      WriteRouteErrorFile(state.route, state.last_error);
      claim.Close();
      WaitUntil(GetInitialRetryTime(state.connect_errors));
    } else {
      if (state.retry_errors > kRetryErrorsBeforeErrorFile) {
        WriteRouteErrorFile(state.route, state.last_error);
      } else {
        WriteRouteErrorFile(state.route, "");
      }
      DebugLogF(kTag, "Outbound route %s:  setting retry for %s", state.route.c_str(),
                message.file_name.c_str());
      WriteRetryRecord(message, state.last_error);
    }
  } else {
    WriteRouteErrorFile(state.route, "");
  }
  bool failing = state.connect_errors > kConnectErrorsBeforeAlert ||
                 state.retry_errors > kRetryErrorsBeforeErrorFile;
  if (failing && !state.route_error_reported) {
    ReportQuibRouteError(state.route, state.last_error);
    state.route_error_reported = true;
  } else if (!failing && state.route_error_reported) {
    ReportQuibRouteRecovered(state.route);
    state.route_error_reported = false;
  }
}

// Reads the entry's routing data and the recipients chosen by mine (which
// also cuts the address from the value). False when the sidecar cannot be
// read (the entry is passed over); empty when no recipient is left.
bool ReadEntry(RouteMessage& message, bool& empty,
               const std::function<bool(const std::string& value, std::string& address)>& mine) {
  empty = false;
  std::string sidecar;
  if (!plat::ReadWholeFile(message.ini_path, sidecar)) return false;
  const auto recipients = pradlo::IniGetSection(message.ini_path, "Recipients");
  if (recipients.empty()) {
    empty = true;
    return true;
  }
  message.message_id = Routing(message.ini_path, "MessageID", kMaxRoutingText);
  message.sender = Routing(message.ini_path, "SenderAddress", kMaxRoutingText);
  if (!message.sender.empty() && common::FindNoCase(message.sender, "/TYPE=") == common::kNone &&
      message.sender.find('@') == std::string::npos) {
    message.sender += "/TYPE=PLMN";
  }
  message.route_by_sender = Routing(message.ini_path, "RouteBySender", kMaxRoutingText);
  message.type = GetMMSMessageType(message.pdu.data(), message.pdu.size());
  GetRecipientsFromMMSHeader(message.pdu.data(), message.pdu.data() + message.pdu.size(),
                             message.header_recipients);
  for (const auto& [key, value_in] : recipients) {
    const std::string value = value_in.substr(0, kMaxValue);
    std::string address;
    if (!mine(value, address)) continue;
    message.recipients.push_back(address);
    message.keys.push_back(key);
  }
  message.finished.assign(message.recipients.size(), false);
  return true;
}

// This worker's recipients: those whose route list names its route, and
// those without a list that the outbound routing table gives it.
bool ReadWorkerEntry(RouteWorkerState& state, RouteMessage& message, bool& empty) {
  return ReadEntry(message, empty, [&](const std::string& value, std::string& address) {
    bool has_list = false;
    bool mine = RecipientNamesRoute(value, state.route, address, has_list);
    if (!has_list) {
      std::string_view from = message.route_by_sender.empty() ? message.sender : message.route_by_sender;
      mine = RouteCheckOutboundRouting(from, address, state.route);
    }
    return mine;
  });
}

// Claims the entry at dir + name and reads its message. False (nothing
// held) when another holds it or it cannot be read; read_error tells the
// latter.
bool ClaimEntry(const std::string& dir, const std::string& name, RouteMessage& message, plat::File& file,
                bool& read_error) {
  read_error = false;
  message.path = dir + name;
  message.ini_path = VaspQueueSidecarPath(message.path);
  message.file_name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  if (common::ClaimQueueFile(message.path, file, static_cast<int64_t>(common::kMaxMmsPduBytes)) !=
      common::ClaimResult::Claimed) {
    return false;
  }
  int64_t size = file.Size();
  std::string content;
  if (size < 0 || !file.ReadAll(content, size)) {
    DebugLog(kTag, "message file access error");
    file.Close();
    read_error = true;
    return false;
  }
  message.pdu.assign(content.begin(), content.end());
  return true;
}

// The route list of a recipient's value ("/TYPE=VASP:<list>"); empty when
// it has none.
std::string_view RouteListOf(std::string_view value) {
  const size_t after = common::FindNoCase(value, "/TYPE=VASP:");  // the position after it
  return after == common::kNone ? std::string_view() : value.substr(after);
}

}  // namespace

std::string VaspQueueSidecarPath(const std::string& mms_path) {
  size_t slash = mms_path.rfind('/');
  size_t dot = mms_path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return mms_path + ".INI";
  return mms_path.substr(0, dot) + ".INI";
}

bool RecipientNamesRoute(std::string_view value, std::string_view route, std::string& address,
                         bool& has_list) {
  has_list = false;
  size_t after = common::FindNoCase(value, "/TYPE=");
  if (after == common::kNone) {
    address = std::string(value);
    return false;
  }
  size_t type = after - 6;
  address = std::string(value.substr(0, type));
  if (!common::StartsWithNoCase(value.substr(type), "/TYPE=VASP:")) return false;
  has_list = true;
  std::string_view list = value.substr(type + 11);
  while (true) {
    size_t colon = list.find(':');
    std::string_view name = list.substr(0, colon);
    if (!name.empty() && common::EqualsNoCase(name, route)) return true;
    if (colon == std::string_view::npos) return false;
    list.remove_prefix(colon + 1);
  }
}

void ScanVaspQueue(RouteWorkerState& state) {
  common::SkipQClearMarks(state.skip);
  state.progress_count = 0;
  const std::string dir = VaspQueueDirectory();
  for (const std::string& name : ListQueue(dir)) {
    if (common::StopRequested()) break;
    state.close_after_request = false;
    if (common::SkipQFind(state.skip, name)) {
      std::this_thread::yield();
      continue;
    }
    state.last_error.clear();
    state.reused_connection = false;
    state.request_made = false;
    state.connect_failed = false;
    RouteMessage message;
    message.path = dir + name;
    message.ini_path = VaspQueueSidecarPath(message.path);
    message.file_name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);

    int32_t retry_count = common::DecimalValue(Routing(message.ini_path, "RetryCount", 20));
    if (retry_count != 0 &&
        !IsRetryDue(retry_count, common::ParseTimestamp(Routing(message.ini_path, "LastRetryTime", 20)))) {
      continue;
    }
    if (!plat::FileExists(message.ini_path)) {
      // The engine publishes the .INI first: a young .MMS without one may
      // be a writer's half step; an old one is the hourly cleanup's.
      int64_t born = plat::FileBirthTime(message.path);
      if (born >= 0 && born + kOrphanSeconds < plat::NowEpochSeconds()) {
        DebugLogF(kTag, "%s has no .INI; passed over", message.file_name.c_str());
      }
      continue;
    }
    plat::File file;
    bool read_error = false;
    if (!ClaimEntry(dir, name, message, file, read_error)) {
      if (read_error) ++state.connect_errors;
      continue;
    }
    bool empty = false;
    if (!ReadWorkerEntry(state, message, empty)) continue;
    if (empty) {
      // Every recipient is done: the entry is finished.
      common::DeleteClaimedFile(file);
      common::RemovePublishedFile(message.ini_path);
      continue;
    }
    if (message.recipients.empty()) {
      common::SkipQAdd(state.skip, name);
      continue;
    }
    if (message.message_id.empty()) {
      // Made once and kept, so the ids a peer returns can be mapped back;
      // only by a route that sends the entry, so others' entries stay as
      // they are.
      char id[300];
      std::snprintf(id, sizeof id, "%08X.%08X@%s", NextRandomId(), NextRandomId(), GetHostName().c_str());
      message.message_id = id;
      pradlo::IniWriteString(message.ini_path, "Routing", "MessageID", message.message_id);
    }
    DebugLogF(kTag, "recipArray count = %u", static_cast<unsigned>(message.recipients.size()));
    SendBatches(state, message);
    SettleMessage(state, message);
    if (state.request_made) ApplyOutcome(state, message, file);
  }
  common::SkipQClean(state.skip);
  common::SkipQSort(state.skip);
}

size_t FailEntriesOfMissingRoutes() {
  const std::string dir = VaspQueueDirectory();
  size_t failed = 0;
  for (const std::string& name : ListQueue(dir)) {
    if (common::StopRequested()) break;
    // Only an entry as old as the workers let any entry grow: until then
    // the route may still be made, and a worker then takes it.
    if (!IsPastRetryMaxAge(dir + name) || !plat::FileExists(VaspQueueSidecarPath(dir + name))) continue;
    RouteMessage message;
    plat::File file;
    bool read_error = false;
    if (!ClaimEntry(dir, name, message, file, read_error)) continue;
    std::vector<std::string> lists;
    bool empty = false;
    const bool read = ReadEntry(message, empty, [&](const std::string& value, std::string& address) {
      const std::string_view list = RouteListOf(value);
      if (list.empty() || RouteListNamesARoute(list)) return false;
      address = std::string(value.substr(0, value.size() - list.size() - 11));
      lists.emplace_back(list);
      return true;
    });
    if (!read || empty || message.recipients.empty()) continue;
    for (size_t i = 0; i < message.recipients.size(); ++i) {
      RouteWorkerState state;
      state.route = lists[i];
      DebugLogF(kTag, "%s: no route %s for %s; failed", message.file_name.c_str(),
                common::PrintableText(lists[i]).c_str(), common::PrintableText(message.recipients[i]).c_str());
      FailRouteRecipient(state, message, i, "FAILED - No such route", 0, "Message Delivery Failure");
      ++failed;
    }
    if (pradlo::IniGetSection(message.ini_path, "Recipients").empty()) {
      common::DeleteClaimedFile(file);
      common::RemovePublishedFile(message.ini_path);
    }
  }
  return failed;
}

}  // namespace relay
