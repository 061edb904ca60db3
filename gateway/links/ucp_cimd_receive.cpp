// The receive listener of the UCP and CIMD2 links. See the header.
#include "gateway/links/ucp_cimd_receive.h"

#include <string>

#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/process_state.h"
#include "gateway/core/thread_registry.h"
#include "gateway/links/ucp_cimd_link.h"
#include "gateway/links/ucp_cimd_settings.h"
#include "gateway/net/ip_lists.h"
#include "gateway/net/sockets.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace gw {

namespace {

constexpr int kBacklog = 100;
// Accept waits are cut into rounds so that a stop is seen within one.
constexpr uint32_t kAcceptRoundMs = 1000;
constexpr uint32_t kConnectionYieldSeconds = 1;
constexpr uint32_t kStopSteps = 150;  // of 100 ms

void ListenerFailure(const UcpCimdEngine& engine, const std::string& connection,
                     const char* what) {
  std::string text = std::string(engine.Word()) + " Receive Failure -- " + what;
  LogSmsOut("System", "", connection, text, SmsDetails(), {}, {}, {});
  DebugLog(engine.ReceiveTag(), text.c_str());
}

void ThreadProcessReceiveConnection(const UcpCimdEngine* engine, plat::Socket socket,
                                    std::string peer) {
  ThreadFrame frame(engine->ReceiveConnectionTag());
  DebugLogF(engine->ReceiveConnectionTag(), "Processing %s connection from %s...",
            engine->Word(), peer.c_str());
  while (!StopRequested() && engine->CheckLink(socket, nullptr)) {
    engine->Yield(socket, nullptr, kConnectionYieldSeconds);
  }
  CloseSocketGracefully(socket);
  DebugLog(engine->ReceiveConnectionTag(), "Releasing Connection");
}

void ThreadProcessReceive(const UcpCimdEngine* engine,
                          std::shared_ptr<UcpCimdReceiverBlock> block) {
  {
    ThreadFrame frame(engine->ReceiveTag());
    UcpCimdLinkSettings settings;
    LoadUcpCimdSettings(block->connection, settings);
    if (settings.ReceivePort != 0) {
      uint32_t address = 0;
      bool address_ok = true;
      if (!settings.BindIP.empty()) {
        std::vector<uint32_t> addresses = plat::ResolveIPv4(settings.BindIP);
        address_ok = !addresses.empty();
        if (address_ok) address = addresses.front();
      }
      const char* stage = "bind";
      plat::Socket listener =
          address_ok ? plat::TcpListen(address, settings.ReceivePort, kBacklog, &stage)
                     : plat::kInvalidSocket;
      if (listener == plat::kInvalidSocket) {
        std::string_view failed = stage != nullptr ? stage : "bind";
        ListenerFailure(*engine, block->connection,
                        failed == "socket"   ? "General Socket Error"
                        : failed == "listen" ? "Socket listen Error"
                                             : "Socket Bind Error");
      } else {
        DebugLogF(engine->ReceiveTag(), "%s Receive started on port %u", engine->Word(),
                  static_cast<unsigned>(settings.ReceivePort));
        while (!StopRequested() && !block->stop.load()) {
          bool timed_out = false;
          uint32_t peer_address = 0;
          plat::Socket socket =
              plat::AcceptTimeout(listener, kAcceptRoundMs, &timed_out, &peer_address);
          if (socket == plat::kInvalidSocket) {
            if (timed_out) continue;
            break;
          }
          std::string peer = plat::AddressText(peer_address);
          // What arrives here becomes messages: only peers the gateway's
          // address lists admit may deliver.
          if (!IsAllowedAddress(peer)) {
            DebugLogF(engine->ReceiveTag(), "%s connection from %s refused by IP restrictions",
                      engine->Word(), peer.c_str());
            plat::CloseSocket(socket);
            continue;
          }
          if (!plat::StartThread([engine, socket, peer] {
                ThreadProcessReceiveConnection(engine, socket, peer);
              })) {
            DebugLog(engine->ReceiveTag(), "Error starting thread");
            plat::CloseSocket(socket);
          }
        }
        CloseSocketGracefully(listener);
      }
    }
  }
  block->ended.store(true);
}

}  // namespace

std::shared_ptr<UcpCimdReceiverBlock> StartUcpCimdReceiver(const UcpCimdEngine& engine,
                                                           const std::string& connection) {
  auto block = std::make_shared<UcpCimdReceiverBlock>();
  block->connection = connection;
  const UcpCimdEngine* engine_ptr = &engine;
  if (!plat::StartThread([engine_ptr, block] { ThreadProcessReceive(engine_ptr, block); })) {
    block->ended.store(true);
  }
  return block;
}

void StopUcpCimdReceiver(UcpCimdReceiverBlock& block) {
  block.stop.store(true);
  for (uint32_t step = 0; step < kStopSteps && !block.ended.load(); ++step) plat::SleepMs(100);
}

}  // namespace gw
