// The request reader's speed: a chunked upload of 10 MB (and of 30 MB, so
// that a cost growing faster than the upload shows) sent over loopback in
// chunks of 64 KB and read whole with the relay's limits. Prints MB/s of
// wall and CPU time; asserts nothing.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "common/http/request_reader.h"
#include "common/runtime/sockets.h"
#include "common/strings/log.h"
#include "platform/socket.h"
#include "relay/net/http_server.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, network order
constexpr size_t kChunk = 64 * 1024;

std::string Upload(size_t bytes) {
  std::string body;
  body.reserve(bytes + bytes / kChunk * 16 + 64);
  body = "POST /mm1 HTTP/1.1\r\nHost: bench\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string chunk(kChunk, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + i / 7);
  char size_line[32];
  for (size_t sent = 0; sent < bytes; sent += kChunk) {
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", kChunk);
    body += size_line;
    body += chunk;
    body += "\r\n";
  }
  body += "0\r\n\r\n";
  return body;
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void Run(size_t megabytes) {
  const std::string upload = Upload(megabytes << 20);
  plat::Socket listener = plat::TcpListen(kLoopback, 0, 1);
  const uint16_t port = plat::LocalPort(listener);
  std::thread client([&] {
    plat::Socket s = plat::TcpConnect("127.0.0.1", port, 5000);
    common::SendData(s, nullptr, upload);
    char byte;
    plat::WaitReadable(s, 60000);
    plat::Receive(s, &byte, 1);
    plat::CloseSocket(s);
  });
  bool timed_out = false;
  plat::Socket s = plat::AcceptTimeout(listener, 5000, &timed_out);
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = CpuSeconds();
  std::string request;
  const bool ok = common::ProcessRead(s, nullptr, relay::RequestLimits(0), request, nullptr);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double cpu = CpuSeconds() - cpu_start;  // both threads: the sender's share included
  common::SendData(s, nullptr, "x");
  client.join();
  plat::CloseSocket(s);
  plat::CloseSocket(listener);
  const double mb = static_cast<double>(megabytes);
  std::printf("chunked upload %3zu MB: %s, wall %.3f s (%.0f MB/s), process CPU %.3f s\n",
              megabytes, ok ? "read whole" : "NOT READ", wall, mb / wall, cpu);
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  common::SetLogSink([](const char*, const char*) {});
  Run(10);
  Run(30);
  return 0;
}
