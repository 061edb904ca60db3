// The connection thread frame and the shared link life cycle. See the
// header.
#include "gateway/links/connection_thread.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "common/strings/strings.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/pacing.h"
#include "gateway/core/process_state.h"
#include "gateway/core/queue_activity.h"
#include "gateway/core/thread_registry.h"
#include "gateway/message/connection_status.h"
#include "gateway/message/retry_policy.h"
#include "gateway/routing/route_choice.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace gw {

namespace {

// Both the thread's name and the tag of this frame's debug-log lines.
constexpr char kTag[] = "ThreadProcessModem";
// Poll period of a backup waiting for its primary to fail.
constexpr uint32_t kBackupPollMs = 2000;
// Sleeps are cut into steps of at most this size, so a stop request is seen within about 100 ms.
constexpr uint32_t kSleepStepMs = 100;
// The longest idle wait between two queue passes, taken in one-second steps.
constexpr uint32_t kIdleWaitSeconds = 30;

// The kinds of link, tried in order by the prefix of the connection's name
// (without regard to case); the last row, with no prefix, takes every other
// name. A new protocol joins with one row and registers its branch at start
// (SetLinkBranch). Until its branch is registered, each attempt of such a
// connection fails with failure_text and reason goes to the debug log.
struct LinkKindRow {
  LinkKind kind;
  std::string_view prefix;
  std::string_view failure_text;
  std::string_view reason;
};

// LinkKindOf returns the first row whose prefix matches. A new row must go before the Modem row,
// because that row's empty prefix would shadow anything after it.
constexpr LinkKindRow kLinkKinds[] = {
    {LinkKind::Smpp, "SMPP - ", "SMPP Failure -- Support DLL LURVIN.DLL did not initialize",
     "the SMPP protocol library is not loaded"},
    {LinkKind::Ucp, "UCP - ", "UCP Failure -- Support DLL GADDRO.DLL did not initialize",
     "the UCP protocol library is not loaded"},
    {LinkKind::Cimd, "CIMD - ", "CIMD Failure -- Support DLL HESPEL.DLL did not initialize",
     "the CIMD2 protocol library is not loaded"},
    {LinkKind::Http, "HTTP - ", "HTTP Failure -- HTTP SMSC connections are not built in",
     "the HTTP SMSC branch is not registered"},
    {LinkKind::SdkLink, "SDKLink - ", "SDKLink Failure -- the virtual SMSC is not built in",
     "the SDK link branch is not registered"},
    // The reason of a modem depends on its name: see ModemReason.
    {LinkKind::Modem, "",
     "Modem Failure -- Unable to access modem, ensure that it is powered on and passes "
     "diagnostic tests.",
     ""},
};

// g_branches has one slot per row of kLinkKinds, in the same order. Zero-initialised slots hold
// null, meaning no branch is registered.
constexpr size_t kLinkKindCount = sizeof(kLinkKinds) / sizeof(kLinkKinds[0]);
std::atomic<ConnectionBranch> g_branches[kLinkKindCount] = {};

// A linear search through the table. A kind that is not listed falls back to the last row, the
// modem row.
const LinkKindRow& RowOf(LinkKind kind) {
  for (const LinkKindRow& row : kLinkKinds) {
    if (row.kind == kind) return row;
  }
  return kLinkKinds[kLinkKindCount - 1];
}

// The row's offset in the table is also its slot in g_branches. For example, Cimd is the third
// row, so its index is 2.
size_t IndexOf(LinkKind kind) { return static_cast<size_t>(&RowOf(kind) - kLinkKinds); }

// A TAPI device name (not an IP modem, a device path or "COMn:") asks for
// telephony devices that this system does not have.
std::string_view ModemReason(std::string_view name) {
  // The name is never empty here, because ThreadProcessModem stops before running a branch for an
  // empty name, so back() has a character to read. For example, "COM3:" and "/dev/ttyS0" are not
  // TAPI names, while "USB Modem" is.
  bool tapi = !common::StartsWithNoCase(name, "IPModem - ") && !name.starts_with('/') &&
              !(common::StartsWithNoCase(name, "COM") && name.back() == ':');
  return tapi ? "Unable to initialize TAPI: telephony devices are not available on this system"
              : "GSM and IP modem connections are not supported by this build";
}

// Sleeps up to ms in short steps; false as soon as the program stops.
bool SleepWhileRunning(uint32_t ms) {
  // Unsigned subtraction keeps elapsed correct across a wrap of the tick counter. For example, ms
  // = 250 sleeps 100, 100, then 50.
  uint32_t start = plat::TickCount();
  while (!StopRequested()) {
    uint32_t elapsed = plat::TickCount() - start;
    if (elapsed >= ms) return true;
    plat::SleepMs(std::min(kSleepStepMs, ms - elapsed));
  }
  return false;
}

std::string ModemKey(uint32_t index) { return "Modem" + std::to_string(index); }

std::string ReadConnectionName(uint32_t index) {
  // Connection 0 is never read from the INI file, so its name cannot change.
  if (index == 0) return kVirtualSmscName;
  std::string name = pradlo::SMSIniGetProfileString("ORVIK", ModemKey(index));
  // Names are capped at 500 characters.
  if (name.size() > 500) name.resize(500);
  return name;
}

void ReadPacing(ConnectionThreadState& state) {
  // Called at every start and by every periodic check, so changes to RetryMaxAttempts and
  // SMSCSendLimit take effect without a restart.
  state.retry_max_attempts = GetRetryMaxAttempts(state.connection);
  state.send_interval_ms = GetSMSCSendLimit(state.connection);
}

// Before a backup connection starts, it waits until its primary fails.
// False when the program stops meanwhile.
bool WaitAsBackup(ConnectionThreadState& state) {
  // Cleared at every start, so a connection no longer configured as a backup does not keep its
  // earlier primary.
  state.backup_for.clear();
  state.primary_connection.clear();
  state.primary_route.clear();
  std::string value =
      pradlo::SMSIniGetProfileString(state.section, "BackupForRoute");
  if (value.size() > 500) value.resize(500);
  if (value.empty()) return true;
  // Strips the 8-character "Modem - " prefix, so "Modem - SMPP - A" becomes "SMPP - A".
  if (common::StartsWithNoCase(value, "Modem - ")) value.erase(0, 8);
  state.backup_for = value;
  // When the value names a defined connection, the primary's route comes from that connection's
  // section. Otherwise the value itself is taken as the route name.
  if (IsConnectionDefined(value)) {
    state.primary_connection = value;
    state.primary_route = pradlo::SMSIniGetProfileString(FormatLinkName(value), "RouteName");
  } else {
    state.primary_route = value;
  }
  DebugLogF(kTag, "Route %s is a backup for %s", state.connection.c_str(), value.c_str());
  // Polls every 2 s until IsBackupRouteActive reports that the primary needs the backup, or until
  // the program stops.
  while (!StopRequested() && !IsBackupRouteActive(value)) {
    SleepWhileRunning(kBackupPollMs);
  }
  if (StopRequested()) return false;
  DebugLogF(kTag, "Activating backup route %s for %s", state.connection.c_str(), value.c_str());
  return true;
}

void RunBranch(ConnectionThreadState& state) {
  LinkKind kind = LinkKindOf(state.connection);
  // Loaded atomically. Any registered branch runs. Otherwise the table's failure text is used,
  // with a name-dependent reason for modems.
  if (ConnectionBranch branch = g_branches[IndexOf(kind)].load()) {
    branch(state);
    return;
  }
  const LinkKindRow& row = RowOf(kind);
  RunUnavailableBranch(state, row.failure_text,
                       kind == LinkKind::Modem ? ModemReason(state.connection) : row.reason);
}

}  // namespace

LinkKind LinkKindOf(std::string_view connection) {
  for (const LinkKindRow& row : kLinkKinds) {
    if (common::StartsWithNoCase(connection, row.prefix)) return row.kind;
  }
  return LinkKind::Modem;
}

uint32_t ConnectionThreadCount(std::string_view connection, long requested) {
  // Zero and negative values also give one thread.
  if (requested <= 1) return 1;
  if (LinkKindOf(connection) == LinkKind::Modem) {
    std::string name(connection);
    DebugLogF(kTag, "ThreadCount=%ld ignored for %s: one thread serves a modem", requested,
              name.c_str());
    return 1;
  }
  // Larger requests are capped at 0xFFFF (65535) threads.
  return static_cast<uint32_t>(std::min<long>(requested, 0xFFFF));
}

void ThreadProcessModem(uint32_t index) {
  ThreadFrame frame(kTag);
  ConnectionThreadState state;
  state.index = index;
  // Starts as true so that the loop runs once; after that, only a branch that sets restart brings
  // it round again.
  state.restart = true;
  while (!StopRequested() && state.restart) {
    state.restart = false;
    // Everything is read again on each restart, so a changed Modem<index> entry, a new section or
    // a new route name takes effect.
    state.connection = ReadConnectionName(index);
    if (state.connection.empty()) break;
    DebugLog(kTag, state.connection.c_str());
    ReadPacing(state);
    state.section = FormatLinkName(state.connection);
    state.route_name = pradlo::SMSIniGetProfileString(state.section, "RouteName");
    state.disable_delivery_receipt = false;
    // Cleared before the next branch runs, because a previous branch's check may capture state
    // that no longer exists. Each branch installs its own check.
    state.settings_changed = nullptr;
    if (!WaitAsBackup(state)) break;
    RunBranch(state);
    // The skip queue and the outbound scan are reset, so the restarted connection starts from a
    // fresh view of the queue.
    SkipQFree(state.skip);
    state.scan = OutboundQueueScan();
  }
}

bool ShouldLeaveBranch(const ConnectionThreadState& state) {
  return state.restart || StopRequested();
}

bool ConnectionNameChanged(const ConnectionThreadState& state, const char* tag) {
  // Connection 0 has a fixed name, so it never reports a change.
  if (state.index == 0) return false;
  std::string now = ReadConnectionName(state.index);
  if (common::EqualsNoCase(now, state.connection)) return false;
  DebugLogF(tag, "Connection settings have changed for %s, init required for %s.",
            state.connection.c_str(), now.c_str());
  return true;
}

void RunPeriodicChecks(ConnectionThreadState& state) {
  // The settings check runs only while no restart is pending and only when the current branch
  // installed one.
  if (!state.restart && state.settings_changed && state.settings_changed()) state.restart = true;
  // A backup whose primary has recovered restarts, and so goes back to waiting in WaitAsBackup.
  if (!state.restart && !state.backup_for.empty() && !IsBackupRouteActive(state.backup_for)) {
    DebugLogF(kTag, "Route %s is no longer needed as a backup for %s", state.connection.c_str(),
              state.backup_for.c_str());
    state.restart = true;
  }
  // Pacing is re-read even when a restart is already pending.
  ReadPacing(state);
}

void ReportLinkFailure(ConnectionThreadState& state, std::string_view text) {
  // The count of consecutive failures. ReportLinkUp sets it back to zero, and WaitToReconnect uses
  // it to pick the retry time and to raise the interface-down event.
  ++state.failures;
  LogSmsOut("System", "", state.connection, text, SmsDetails(), {}, {}, {});
  std::string line(text);
  DebugLog(kTag, line.c_str());
  WriteErrorStatusFile(state.connection, text);
}

void ReportLinkUp(ConnectionThreadState& state) {
  WriteErrorStatusFile(state.connection, {});
  if (state.interface_down_reported) {
    ReportSMSCInterfaceRecovered(state.connection);
    state.interface_down_reported = false;
  }
  state.failures = 0;
}

void ReportLinkLost(ConnectionThreadState& state, std::string_view text) {
  std::string line(text);
  DebugLog(kTag, line.c_str());
  WriteErrorStatusFile(state.connection, text);
}

bool WaitToReconnect(ConnectionThreadState& state) {
  // A lost link that never failed to start still waits as though after a first failure.
  if (state.failures == 0) state.failures = 1;
  int64_t due = GetInitialRetryTime(state.failures, state.connection);
  // failures > 2 means the third failure in a row raises the event once. The flag prevents repeats
  // until ReportLinkUp reports the recovery.
  if (state.failures > 2 && !state.interface_down_reported) {
    state.interface_down_reported = true;
    ReportSMSCInterfaceError(state.connection);
  }
  // Each one-second step also runs the periodic checks, so a settings change or a recovered
  // primary cuts the wait short.
  while (!ShouldLeaveBranch(state) && plat::NowEpochSeconds() < due) {
    if (!SleepWhileRunning(1000)) break;
    RunPeriodicChecks(state);
  }
  // Runs the checks once more even when the due time had already passed, so a change is seen
  // before the next attempt.
  if (!ShouldLeaveBranch(state)) RunPeriodicChecks(state);
  return !ShouldLeaveBranch(state);
}

void WaitSendInterval(ConnectionThreadState& state) {
  // The first call only records the time. Later calls wait until send_interval_ms has passed since
  // the last recorded tick.
  if (state.send_interval_ms != 0 && state.paced_before) {
    WaitForInterval(state.send_interval_ms, state.last_send_tick);
  }
  state.last_send_tick = plat::TickCount();
  state.paced_before = true;
}

void WaitBetweenPasses(ConnectionThreadState& state, bool sent, bool work_left) {
  // There is no wait when work was left behind or when the branch must leave anyway.
  if (work_left || ShouldLeaveBranch(state)) return;
  // A queue file published since the pass began ends the wait: the next
  // pass sends it at once.
  QueueActivityWait activity(state.activity_seen);
  // Returns false when queue activity wakes the wait or the program stops, which ends the caller's
  // wait early.
  auto sleep = [&activity](uint32_t ms) {
    for (uint32_t elapsed = 0; elapsed < ms && !StopRequested(); elapsed += kSleepStepMs) {
      if (activity.Sleep(std::min(kSleepStepMs, ms - elapsed))) return false;
    }
    return !StopRequested();
  };
  // After a pass that sent something, there is one short wait with no periodic checks.
  if (sent) {
    sleep(1000);
    return;
  }
  // An idle pass waits up to 30 one-second steps, running the checks after each step.
  for (uint32_t second = 0; second < kIdleWaitSeconds && !ShouldLeaveBranch(state); ++second) {
    if (!sleep(1000)) break;
    RunPeriodicChecks(state);
  }
}

// Storing null puts the kind back on the unavailable branch, because RunBranch treats an empty
// slot that way.
void SetLinkBranch(LinkKind kind, ConnectionBranch branch) { g_branches[IndexOf(kind)].store(branch); }

void RunUnavailableBranch(ConnectionThreadState& state, std::string_view failure_text,
                          std::string_view reason) {
  std::string why(reason);
  DebugLogF(kTag, "%s: %s", state.connection.c_str(), why.c_str());
  // A snapshot of the whole INI section, captured by value. Any difference later counts as a
  // settings change.
  auto snapshot = pradlo::IniGetSection(pradlo::SMSIniFilename(), state.section);
  // Captures state by reference. This is valid because state outlives the branch and
  // ThreadProcessModem clears the check at the next start.
  state.settings_changed = [&state, snapshot] {
    if (ConnectionNameChanged(state, kTag)) return true;
    if (pradlo::IniGetSection(pradlo::SMSIniFilename(), state.section) == snapshot) return false;
    DebugLog(kTag, "Connection settings have changed, requiring a reconnection");
    return true;
  };
  // Each round counts a failure, updates the status file and logs, then waits. The loop ends only
  // on a restart or a stop.
  while (!ShouldLeaveBranch(state)) {
    ReportLinkFailure(state, failure_text);
    if (!WaitToReconnect(state)) break;
  }
}

}  // namespace gw
