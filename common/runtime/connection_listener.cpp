// The acceptor threads of a listening socket.
//
// idle counts the acceptors that are committed to waiting in accept: an
// acceptor leaves the count when accept hands it a connection, and one that
// leaves it at 0 starts another (counted before it starts) before it serves,
// so some thread always waits while the server is up. After serving, a
// thread joins the count again unless kMaxIdleAcceptors already wait.
//
// A connection past the listener's limits (in all, or from one client
// address) is closed as soon as it is accepted, by the acceptor that took
// it, which goes back to waiting: a flood costs no threads.
#include "common/runtime/connection_listener.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/runtime/process_state.h"
#include "common/runtime/thread_registry.h"
#include "common/strings/log.h"
#include "platform/thread.h"

namespace common {
namespace {

// The accept wait comes back this often to look at the stop flag.
constexpr uint32_t kWaitRoundMs = 30000;
// A failed accept (no descriptors left, for one) is not retried at once.
constexpr uint32_t kAcceptFailurePauseMs = 100;
// Above a port's limit, one connection in this many more is kept for
// addresses that hold none.
constexpr uint32_t kReserveDivisor = 10;

// Connections being served by client address, over every listener of the
// process: one address's share is counted across ports.
struct PeerCounts {
  std::mutex lock;
  std::unordered_map<uint32_t, uint32_t> open;
};

PeerCounts& OpenByPeer() {
  static PeerCounts counts;
  return counts;
}

struct Listener {
  plat::Socket socket = plat::kInvalidSocket;
  const char* thread_name = nullptr;
  const char* tag = nullptr;
  ConnectionProcedure procedure = nullptr;
  std::atomic<uint32_t> idle{0};
  // Set once an acceptor found the listener shut down or closed: the others
  // then stop too, even one that finds its number reused or gone.
  std::atomic<bool> closed{false};
  // A run of failed accepts is logged once.
  std::atomic<bool> failing{false};
  ConnectionLimits limits;

  // Connections being served on this listener.
  std::mutex lock;
  uint32_t open = 0;

  // Counts a new connection in; false (nothing counted) when it would pass
  // a limit. An address that holds no connection of the process may still
  // take one of the reserve above the port's limit, so that clients who
  // hold nothing are served while a few addresses hold the port.
  bool Admit(uint32_t peer) {
    PeerCounts& peers = OpenByPeer();
    std::lock_guard<std::mutex> guard(lock);
    std::lock_guard<std::mutex> peers_guard(peers.lock);
    uint32_t& mine = peers.open[peer];
    const uint32_t port_limit = limits.per_port + (mine == 0 ? ReserveOf(limits.per_port) : 0);
    if (open >= port_limit || mine >= limits.per_address) {
      if (mine == 0) peers.open.erase(peer);
      return false;
    }
    ++open;
    ++mine;
    return true;
  }

  void Release(uint32_t peer) {
    PeerCounts& peers = OpenByPeer();
    std::lock_guard<std::mutex> guard(lock);
    std::lock_guard<std::mutex> peers_guard(peers.lock);
    --open;
    auto it = peers.open.find(peer);
    if (it != peers.open.end() && --it->second == 0) peers.open.erase(it);
  }

  static uint32_t ReserveOf(uint32_t per_port) { return per_port / kReserveDivisor; }
};

void AcceptorThread(const std::shared_ptr<Listener>& listener);

// Waits for the next connection; kInvalidSocket once the acceptor is to end
// (stop flag, listener closed).
plat::Socket NextConnection(Listener& listener, uint32_t* peer) {
  while (!StopRequested() && !listener.closed.load()) {
    plat::AcceptStatus status = plat::AcceptStatus::kFailed;
    plat::Socket client = plat::AcceptBlocking(listener.socket, &status, peer);
    switch (status) {
      case plat::AcceptStatus::kAccepted:
        listener.failing.store(false);
        if (StopRequested()) {
          // Taken as the stop came: it gets no service, as one still in the
          // backlog would not.
          plat::CloseSocketGracefully(client);
          return plat::kInvalidSocket;
        }
        if (listener.Admit(*peer)) return client;
        // Past a limit: closed at once, costing no thread.
        LogF(listener.tag, "Too many connections - refused %s",
                  plat::AddressText(*peer).c_str());
        plat::CloseSocketGracefully(client);
        break;
      case plat::AcceptStatus::kTimedOut:
        break;
      case plat::AcceptStatus::kFailed:
        if (!listener.failing.exchange(true)) {
          LogF(listener.tag, "Error accepting connection: %s", std::strerror(errno));
        }
        plat::SleepMs(kAcceptFailurePauseMs);
        break;
      case plat::AcceptStatus::kClosed:
        listener.closed.store(true);
        return plat::kInvalidSocket;
    }
  }
  return plat::kInvalidSocket;
}

// Starts one more acceptor, counted idle and busy before it runs. Logs
// "Error starting thread" under the tag when no thread can be had.
void StartAcceptor(const std::shared_ptr<Listener>& listener) {
  listener->idle.fetch_add(1);
  IncrementBusyThreads();
  if (!plat::StartThread([listener] { AcceptorThread(listener); })) {
    DecrementBusyThreads();
    listener->idle.fetch_sub(1);
    Log(listener->tag, "Error starting thread");
  }
}

// Joins the idle count again after serving: always for the first acceptor,
// for the others only while fewer than kMaxIdleAcceptors wait.
bool ReturnToAccepting(Listener& listener, bool first) {
  uint32_t idle = listener.idle.load();
  do {
    if (!first && idle >= kMaxIdleAcceptors) return false;
  } while (!listener.idle.compare_exchange_weak(idle, idle + 1));
  return true;
}

// One acceptor, counted idle on entry; busy is counted by the caller.
void AcceptLoop(const std::shared_ptr<Listener>& listener, bool first) {
  for (;;) {
    AssignThreadNumber(listener->thread_name);
    uint32_t peer = 0;
    plat::Socket client = NextConnection(*listener, &peer);
    if (client == plat::kInvalidSocket) {
      listener->idle.fetch_sub(1);
      ReleaseThreadNumber();
      return;
    }
    // Still registered, so a failure to start is logged with our number.
    if (listener->idle.fetch_sub(1) == 1) StartAcceptor(listener);
    // The procedure registers under its own name.
    ReleaseThreadNumber();
    listener->procedure(client, peer);
    listener->Release(peer);
    if (StopRequested() || listener->closed.load() || !ReturnToAccepting(*listener, first)) return;
  }
}

void AcceptorThread(const std::shared_ptr<Listener>& listener) {
  AcceptLoop(listener, false);
  DecrementBusyThreads();
}

}  // namespace

void RunConnectionListener(plat::Socket socket, const char* thread_name, const char* tag,
                           ConnectionProcedure procedure, const ConnectionLimits& limits) {
  if (!plat::PrepareBlockingAccept(socket, kWaitRoundMs)) return;
  auto listener = std::make_shared<Listener>();
  listener->limits = limits;
  listener->socket = socket;
  listener->thread_name = thread_name;
  listener->tag = tag;
  listener->procedure = procedure;
  listener->idle = 1;
  IncrementBusyThreads();
  AcceptLoop(listener, true);
  DecrementBusyThreads();
}

}  // namespace common
