// Throughput of the SMPP engine: a windowed client (as the gateway's
// windowed send loop drives it: submit while the window has room, else
// yield with wait 0 and sleep 1 ms) against a sink SMSC on loopback, either
// tools/node/smsc_sim.js --sink (started by bench/smpp_engine.sh) or the
// engine's own server side in a thread of this process.
//
// Usage: smpp_engine_bench (--smsc PORT | --own-server) [--messages N]
//                          [--window W] [--version 52|51] [--nodelay]
// --nodelay sets TCP_NODELAY on our sockets, as the gateway's SMPPNoDelay
// setting does.
// Prints one line: sink, messages, window, seconds, messages per second and
// CPU milliseconds per 1,000 messages (the whole process: with
// --own-server that includes the server side).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libs/lurvin/lurvin_api.h"

namespace {

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

unsigned SinkSubmit(const char*, const char*, const char*, const char*, unsigned, unsigned,
                    const char*, const char*, unsigned, int, const char*, char* id, size_t size,
                    const char*) {
  static std::atomic<unsigned> next{1};
  std::snprintf(id, size, "S%u", next++);
  return 0;
}

// The engine's server side as the sink: accepts one client, binds it, and
// yields until the client goes.
bool g_nodelay = false;

void SetNoDelay(int fd) {
  int one = 1;
  if (g_nodelay) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void OwnServer(int listener) {
  int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  SetNoDelay(fd);
  SMPPServerSetReceiveMessageCallback(&SinkSubmit);
  char account[16], password[9];
  unsigned sequence = 0, kind = 0, version = 0;
  if (SMPPServerWaitForLogin(fd, nullptr, 30, account, sizeof account, password,
                             sizeof password, &sequence, &kind, &version) != 0 &&
      SMPPServerAcceptLogin(fd, nullptr, sequence, kind, version) == 0) {
    int closed = 0;
    while (closed == 0) SMPPServerYield(fd, nullptr, 1, account, &closed);
  }
  close(fd);
}

int Listen(uint16_t* port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 4) != 0) return -1;
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned port = 0, messages = 20000, window = 50, version = LURVIN_VERSION_34;
  bool own_server = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? static_cast<unsigned>(std::atoi(argv[++i])) : 0u; };
    if (a == "--smsc") port = next();
    else if (a == "--own-server") own_server = true;
    else if (a == "--messages") messages = next();
    else if (a == "--window") window = next();
    else if (a == "--version") version = next();
    else if (a == "--nodelay") g_nodelay = true;
  }
  if ((port == 0 && !own_server) || messages == 0 || window == 0) {
    std::fprintf(stderr, "usage: %s (--smsc PORT | --own-server) [--messages N] [--window W]\n",
                 argv[0]);
    return 2;
  }
  std::thread server;
  int listener = -1;
  if (own_server) {
    uint16_t p = 0;
    listener = Listen(&p);
    if (listener < 0) return 1;
    port = p;
    server = std::thread(OwnServer, listener);
  }

  const char* conn = "SMPP - bench";
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  SetNoDelay(fd);
  if (SMPPConnect(fd, conn, "127.0.0.1", port) != 0 ||
      SMPPBind(fd, nullptr, conn, version, LURVIN_BIND_TRANSMITTER, "bench", "pw", "") != 0) {
    std::fprintf(stderr, "connect or bind failed\n");
    return 1;
  }

  std::vector<SMPPAsyncSubmit> entries(window);
  std::vector<bool> busy(window, false);
  unsigned sent = 0, done = 0, failed = 0, in_flight = 0;
  const double cpu_start = CpuMs();
  const auto start = std::chrono::steady_clock::now();
  while (done < messages) {
    // As the gateway's window wait does: yield, complete what is done,
    // submit while there is room, sleep 1 ms while the window is full.
    int lost = 0;
    SMPPYield(fd, nullptr, conn, version, 0, &lost);
    if (lost) {
      std::fprintf(stderr, "link lost after %u messages\n", done);
      return 1;
    }
    for (unsigned i = 0; i < window; ++i) {
      if (busy[i] && __atomic_load_n(&entries[i].done, __ATOMIC_ACQUIRE) == 1) {
        busy[i] = false;
        --in_flight;
        ++done;
        if (entries[i].command_status != 0) ++failed;
      }
      if (!busy[i] && sent < messages) {
        entries[i] = SMPPAsyncSubmit{};
        entries[i].command_timeout = 60;
        const std::string text = "Benchmark message " + std::to_string(sent);
        if (SMPPSubmitMessageAsync(fd, nullptr, conn, version, "Bench", "447700900123", 0, 0, "",
                                   text.c_str(), 0, 0, nullptr, 0, "B", "", &entries[i]) != 0) {
          std::fprintf(stderr, "submit failed: link lost\n");
          return 1;
        }
        busy[i] = true;
        ++in_flight;
        ++sent;
      }
    }
    if (in_flight == window) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuMs() - cpu_start;
  SMPPUnbind(fd, nullptr, conn, version);
  close(fd);
  if (server.joinable()) server.join();
  if (listener >= 0) close(listener);
  std::printf("sink=%s nodelay=%s messages=%u window=%u failed=%u seconds=%.3f msgs_per_sec=%.0f "
              "cpu_ms_per_1000=%.1f\n",
              own_server ? "own-server" : "node", g_nodelay ? "yes" : "no", messages, window, failed, seconds,
              messages / seconds, cpu * 1000.0 / messages);
  return failed == 0 ? 0 : 1;
}
