// The worker of one route slot.
#include "relay/routes/route_worker.h"

#include <atomic>
#include <set>

#include "common/runtime/process_state.h"
#include "common/runtime/sockets.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file_identity.h"
#include "platform/lock_file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/getters.h"
#include "relay/core/thread_frame.h"
#include "relay/net/http_server.h"
#include "relay/routes/retry_schedule.h"
#include "relay/routes/route_branches.h"
#include "relay/routes/route_config.h"
#include "relay/routes/route_modem.h"
#include "relay/routes/route_scan.h"
#include "relay/routes/route_services.h"
#include "relay/routes/send_throttle.h"
#include "relay/web/view_server.h"

namespace relay {
namespace {

constexpr char kTag[] = "ThreadProcessVASPQ";
constexpr uint32_t kProductivePauseSeconds = 1;
constexpr uint32_t kIdlePauseSeconds = 5;

// Sleeps whole seconds, ending early at the stop flag.
void PauseSeconds(uint32_t seconds) {
  common::SleepUnlessStopping(seconds * 1000);
}

void CloseConnection(RouteWorkerState& state, const char* text) {
  if (!state.connection.IsOpen()) return;
  common::CloseKeepAlive(state.connection);
  DebugLog(kTag, text);
}

uint16_t ReadSmsServerPort(const std::string& vasp_ini) {
  int32_t port = common::DecimalValue(pradlo::IniGetString(vasp_ini, "MMSSMS", "ServerPort"));
  return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

// An SMS route only serves the web views of its messages: the worker holds
// the listening socket while Protocol and ServerPort stay as they were
// (looked at every 30 s); the starter starts a fresh worker for new ones.
void RunSmsRoute(const std::string& vasp_ini) {
  constexpr int64_t kSettingsCheckSeconds = 30;
  const uint16_t port = ReadSmsServerPort(vasp_ini);
  if (port == 0) return;
  const char* stage = nullptr;
  int error = 0;
  plat::Socket listener = plat::TcpListen(GetBindAddress(), port, 100, &stage, &error);
  if (listener == plat::kInvalidSocket) {
    if (stage != nullptr && std::string_view(stage) == "bind") {
      DebugLogF(kTag, "Error %d from socket bind", error);
    } else if (stage != nullptr && std::string_view(stage) == "listen") {
      DebugLogF(kTag, "Error %d from socket listen", error);
    } else {
      DebugLog(kTag, "Error opening socket");
    }
    return;
  }
  DebugLogF(kTag, "Web interface for MMS message retrieval started on port %u", port);
  std::atomic<bool> listening{true};
  if (!plat::StartThread([listener, &listening] {
        ThreadListenForConnectionsMMSSMS(listener);
        listening = false;
      })) {
    DebugLog(kTag, "Error starting thread");
    plat::CloseSocket(listener);
    return;
  }
  int64_t checked = plat::NowEpochSeconds();
  while (!common::StopRequested()) {
    plat::SleepMs(1000);
    if (plat::NowEpochSeconds() - checked <= kSettingsCheckSeconds) continue;
    checked = plat::NowEpochSeconds();
    if (!common::EqualsNoCase(pradlo::IniGetString(vasp_ini, "VASP", "Protocol"), "SMS") ||
        ReadSmsServerPort(vasp_ini) != port) {
      break;
    }
  }
  // Shutting the socket down wakes every accept waiting on it at once (a
  // close alone leaves them waiting out their round); the listener must be
  // gone before the worker's frame is, and the socket is closed after it.
  plat::ShutdownBoth(listener);
  while (listening) plat::SleepMs(50);
  plat::CloseSocket(listener);
}

// A kept connection serves only the peer it was opened to: the same
// protocol, server, security and login.
bool SamePeer(const VaspRouteConfig& a, const VaspRouteConfig& b) {
  return a.protocol == b.protocol && a.server == b.server && a.tls == b.tls && a.user_name == b.user_name &&
         a.password == b.password;
}

// Ends the kept connection the way its protocol ends one (an MM4 route
// says QUIT first).
void EndKeptConnection(RouteWorkerState& state, RouteProtocol protocol, const char* text) {
  if (!state.connection.IsOpen()) return;
  RouteBranch branch = GetRouteBranch(protocol);
  if (branch.close != nullptr) branch.close(state);
  CloseConnection(state, text);
  state.idle_since = 0;
}

// Reloads the settings when VASP.INI changed; a changed peer ends the kept
// connection, so that no message goes to the old one. False when the slot
// is no longer wanted.
bool ReloadSettings(RouteWorkerState& state, const std::string& vasp_ini) {
  plat::FileIdentity identity;
  if (!plat::GetFileIdentity(vasp_ini, identity)) return true;
  if (identity.mtime_ns != state.config_mtime_ns) {
    DebugLog(kTag, vasp_ini.c_str());
    state.config_mtime_ns = identity.mtime_ns;
    if (state.slot >= ReadRouteThreadCount(vasp_ini)) return false;
    const VaspRouteConfig before = state.config;
    LoadVaspRouteConfig(vasp_ini, state.config);
    if (!SamePeer(before, state.config)) {
      EndKeptConnection(state, before.protocol,
                        "closing keep-alive connection: the route's server or login changed");
    }
  }
  LoadVASPOutTickDelay(state.throttle, vasp_ini);
  return true;
}

}  // namespace

void ThreadProcessVASPQ(const std::string& argument) {
  if (argument.empty()) return;
  RouteWorkerState state;
  size_t comma = argument.find(',');
  state.route = argument.substr(0, comma);
  if (comma != std::string::npos) {
    state.slot = static_cast<unsigned>(std::max(0, common::DecimalValue(argument.substr(comma + 1))));
  }
  plat::LockFile lock;
  if (!lock.Acquire(GetVASPQLockFileName(state.route, state.slot))) return;
  ThreadFrame frame(kTag);
  state.throttle = AcquireVASPThrottle(state.route);
  const std::string vasp_ini = VaspRouteDirectory(state.route) + "VASP.INI";
  state.config.ini_path = vasp_ini;

  if (common::EqualsNoCase(pradlo::IniGetString(vasp_ini, "VASP", "Protocol"), "SMS")) {
    RunSmsRoute(vasp_ini);
  } else {
    while (!common::StopRequested()) {
      state.retry_limit = GetRouteRetryLimit();
      if (!ReloadSettings(state, vasp_ini)) break;
      ScanVaspQueue(state);
      if (state.connection.IsOpen() && common::WaitForSocketData(state.connection.socket) == 0) {
        CloseConnection(state, "closing keep-alive connection");
      }
      if (state.progress_count > 0) {
        PauseSeconds(kProductivePauseSeconds);
        state.idle_since = 0;
        continue;
      }
      if (state.connection.IsOpen()) {
        int64_t now = plat::NowEpochSeconds();
        if (state.idle_since == 0) {
          state.idle_since = now;
        } else if (now - state.idle_since > static_cast<int64_t>(state.config.keep_alive_timeout)) {
          EndKeptConnection(state, state.config.protocol, "closing keep-alive connection");
        }
      }
      // Another user of the modem goes first; otherwise the idle wait, a
      // kept connection looked at again each second so that its idle close
      // comes on time.
      if (RouteModemWanted(state)) {
        YieldRouteModem(state);
        continue;
      }
      for (uint32_t i = 0; i < kIdlePauseSeconds && !common::StopRequested(); ++i) {
        plat::SleepMs(1000);
        if (state.connection.IsOpen() && state.idle_since != 0 &&
            plat::NowEpochSeconds() - state.idle_since > static_cast<int64_t>(state.config.keep_alive_timeout)) {
          break;
        }
      }
    }
  }
  common::SkipQFree(state.skip);
  CloseConnection(state, "closing keep-alive connection");
  EndRouteModem(state);
  ReleaseVASPThrottle(state.route);
  lock.Remove();
}

void ThreadStartVASPQ() {
  ThreadFrame frame("ThreadStartVASPQ");
  constexpr uint32_t kStarterPauseSeconds = 7;
  // Folders whose names cannot name a route, each logged once.
  std::set<std::string> refused;
  while (!common::StopRequested()) {
    std::string root = GetVaspConfigDir() + "VASPOUT/";
    std::vector<plat::DirEntry> entries;
    plat::ScanDirectory(root, "*", entries);
    for (const plat::DirEntry& entry : entries) {
      if (!entry.is_dir || entry.is_symlink || entry.name.empty() || entry.name[0] == '.') continue;
      if (!IsRouteName(entry.name)) {
        // A recipient names its routes as a ":"-separated list, so such a
        // worker would never find a message of its own.
        if (refused.insert(entry.name).second) {
          DebugLogF("ThreadStartVASPQ", "Route %s refused: a route name may not hold \":\" or \",\"",
                    common::PrintableText(entry.name).c_str());
        }
        continue;
      }
      uint32_t count = ReadRouteThreadCount(root + entry.name + "/VASP.INI");
      for (uint32_t slot = 0; slot < count && !common::StopRequested(); ++slot) {
        // Linux deletes a held file too: only an unheld (stale) lock goes,
        // and a held one means the slot's worker lives.
        if (!plat::RemoveIfUnheld(GetVASPQLockFileName(entry.name, slot))) continue;
        std::string argument = slot == 0 ? entry.name : entry.name + "," + std::to_string(slot);
        plat::StartThread([argument] { ThreadProcessVASPQ(argument); });
      }
    }
    PauseSeconds(kStarterPauseSeconds);
  }
}

}  // namespace relay
