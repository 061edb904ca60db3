// The receive listener of the UCP and CIMD2 links. See the header.
#include "gateway/links/ucp_cimd_receive.h"

#include <chrono>
#include <string>

#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/process_state.h"
#include "gateway/core/settings.h"
#include "gateway/core/thread_registry.h"
#include "gateway/links/ucp_cimd_link.h"
#include "gateway/links/ucp_cimd_settings.h"
#include "gateway/net/connection_listener.h"
#include "gateway/net/ip_lists.h"
#include "gateway/net/sockets.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace gw {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBacklog = 100;
constexpr uint32_t kConnectionYieldSeconds = 1;
constexpr uint32_t kStopSteps = 150;  // of 100 ms

void ListenerFailure(const UcpCimdEngine& engine, const std::string& connection,
                     const char* what) {
  std::string text = std::string(engine.Word()) + " Receive Failure -- " + what;
  LogSmsOut("System", "", connection, text, SmsDetails(), {}, {}, {});
  DebugLog(engine.ReceiveTag(), text.c_str());
}

// The engine answers every frame the SMSC completes, so the bytes the peer
// has acknowledged grow with each one: a connection where they stand still
// for idle_seconds has completed no frame in that time (silent, or
// dripping a frame that never ends).
class FrameProgress {
 public:
  FrameProgress(plat::Socket socket, uint32_t idle_seconds)
      : socket_(socket), limit_(std::chrono::seconds(idle_seconds)), since_(Clock::now()) {
    plat::BytesAcknowledged(socket_, &acked_);
  }
  bool Idle() {
    uint64_t acked = 0;
    if (plat::BytesAcknowledged(socket_, &acked) && acked != acked_) {
      acked_ = acked;
      since_ = Clock::now();
    }
    return Clock::now() - since_ >= limit_;
  }

 private:
  plat::Socket socket_;
  Clock::duration limit_;
  Clock::time_point since_;
  uint64_t acked_ = 0;
};

void ThreadProcessReceiveConnection(const UcpCimdEngine* engine, const UcpCimdReceiverBlock& block,
                                    plat::Socket socket, uint32_t peer_address) {
  ThreadFrame frame(engine->ReceiveConnectionTag());
  const std::string peer = plat::AddressText(peer_address);
  // What arrives here becomes messages: only peers the gateway's address
  // lists admit may deliver.
  if (!IsAllowedAddress(peer)) {
    DebugLogF(engine->ReceiveTag(), "%s connection from %s refused by IP restrictions",
              engine->Word(), peer.c_str());
    plat::CloseSocket(socket);
    return;
  }
  DebugLogF(engine->ReceiveConnectionTag(), "Processing %s connection from %s...",
            engine->Word(), peer.c_str());
  const uint32_t idle_seconds = Settings().ReceivePortIdleTime;
  FrameProgress progress(socket, idle_seconds);
  // What arrives here is the link's: named so, a receipt is looked up where
  // the link stored its message, before a restart too.
  const char* name = block.connection.c_str();
  bool usable = true;
  while (!StopRequested() && !block.stop.load()) {
    // A link found over gives its input back with this check.
    usable = engine->CheckLink(socket, name);
    if (!usable) break;
    engine->Yield(socket, name, kConnectionYieldSeconds);
    if (progress.Idle()) {
      DebugLogF(engine->ReceiveConnectionTag(),
                "%s connection from %s closed: no complete frame in %u s", engine->Word(),
                peer.c_str(), idle_seconds);
      break;
    }
  }
  if (usable) {
    // The engine keeps a link's input until it finds the link over: it
    // reads the end here, and the check lets the input go.
    plat::ShutdownBoth(socket);
    engine->Yield(socket, name, 0);
    engine->CheckLink(socket, name);
  }
  CloseSocketGracefully(socket);
  DebugLog(engine->ReceiveConnectionTag(), "Releasing Connection");
}

// Opens the link's listener, or logs why it cannot; kInvalidSocket also
// when ReceivePort is 0.
plat::Socket OpenReceiveListener(const UcpCimdEngine& engine, const std::string& connection) {
  ThreadFrame frame(engine.ReceiveTag());
  UcpCimdLinkSettings settings;
  LoadUcpCimdSettings(connection, settings);
  if (settings.ReceivePort == 0) return plat::kInvalidSocket;
  uint32_t address = 0;
  bool address_ok = true;
  if (!settings.BindIP.empty()) {
    std::vector<uint32_t> addresses = plat::ResolveIPv4(settings.BindIP);
    address_ok = !addresses.empty();
    if (address_ok) address = addresses.front();
  }
  const char* stage = "bind";
  plat::Socket listener = address_ok
                              ? plat::TcpListen(address, settings.ReceivePort, kBacklog, &stage)
                              : plat::kInvalidSocket;
  if (listener == plat::kInvalidSocket) {
    std::string_view failed = stage != nullptr ? stage : "bind";
    ListenerFailure(engine, connection,
                    failed == "socket"   ? "General Socket Error"
                    : failed == "listen" ? "Socket listen Error"
                                         : "Socket Bind Error");
    return plat::kInvalidSocket;
  }
  DebugLogF(engine.ReceiveTag(), "%s Receive started on port %u", engine.Word(),
            static_cast<unsigned>(settings.ReceivePort));
  return listener;
}

void ThreadProcessReceive(const UcpCimdEngine* engine,
                          std::shared_ptr<UcpCimdReceiverBlock> block) {
  plat::Socket listener = OpenReceiveListener(*engine, block->connection);
  if (listener != plat::kInvalidSocket) {
    {
      std::lock_guard<std::mutex> guard(block->lock);
      block->listener = listener;
    }
    // A stop that came before the listener was known.
    if (block->stop.load()) plat::ShutdownBoth(listener);
    // The shared accept loop (it registers its threads itself): connection
    // limits per port and address, accept failures logged and retried; it
    // returns once the listener is shut down (StopUcpCimdReceiver) or the
    // program stops, never on an accept error.
    RunConnectionListener(listener, engine->ReceiveTag(), engine->ReceiveTag(),
                          [engine, block](plat::Socket socket, uint32_t peer) {
                            ThreadProcessReceiveConnection(engine, *block, socket, peer);
                          });
    {
      std::lock_guard<std::mutex> guard(block->lock);
      block->listener = plat::kInvalidSocket;
    }
    CloseSocketGracefully(listener);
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
  {
    std::lock_guard<std::mutex> guard(block.lock);
    if (block.listener != plat::kInvalidSocket) plat::ShutdownBoth(block.listener);
  }
  for (uint32_t step = 0; step < kStopSteps && !block.ended.load(); ++step) plat::SleepMs(100);
}

}  // namespace gw
