// Bench support shared by the UCP and CIMD2 engine benches (not a test):
// drives an engine as the gateway's send loop does (one submit at a time,
// each waiting for its answer) against a sink SMSC in a thread of this
// process that frames with the protocol's codec and answers every
// operation at once, and prints one line: messages, seconds, messages per
// second, and CPU milliseconds per 1,000 messages of the sending thread
// (engine and codec) and of the whole process (sink included). No files.
#pragma once

#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libs/gaddro/smsc_sim_test_support.h"

namespace smsc_test {

struct EngineBench {
  // Names the engine in the printed line ("ucp engine").
  const char* name;
  // The sink: answers the whole units at the front of input[0, size),
  // appending the answers to out; returns the bytes consumed, 0 when
  // more input is needed.
  size_t (*answer)(const uint8_t* input, size_t size, std::string* out);
  // Connects and logs in on fd; true when both succeeded.
  bool (*login)(int fd, uint16_t port);
  // Submits the message numbered i; 0 when the SMSC accepted it.
  unsigned (*submit)(int fd, int i);
};

inline double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

inline void BenchSink(int fd, const EngineBench& bench) {
  std::vector<uint8_t> input;
  char buffer[65536];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    input.insert(input.end(), buffer, buffer + got);
    std::string out;
    const size_t offset = bench.answer(input.data(), input.size(), &out);
    input.erase(input.begin(), input.begin() + static_cast<ptrdiff_t>(offset));
    if (!out.empty() && send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) return;
  }
}

// Usage: <bench> [--messages N]; the exit status is 0 when every submit
// was accepted.
inline int RunEngineBench(int argc, char** argv, const EngineBench& bench) {
  int messages = 20000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--messages") == 0) messages = std::atoi(argv[i + 1]);
  }
  uint16_t port = 0;
  const int listener = ListenLoopback(&port);
  const int fd = NewTcpSocket();
  std::thread accepter([&] { BenchSink(AcceptOne(listener), bench); });
  if (!bench.login(fd, port)) {
    std::fprintf(stderr, "connect or login failed\n");
    return 1;
  }
  const double process_start = ProcessCpuMs();
  const double thread_start = ThreadCpuMs();
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < messages; ++i) failed += bench.submit(fd, i) != 0;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double thread_ms = ThreadCpuMs() - thread_start;
  const double process_ms = ProcessCpuMs() - process_start;
  std::printf("%s: %d messages (%d failed) in %.2f s: %.0f msg/s; CPU per 1,000: "
              "%.1f ms sending thread, %.1f ms process\n",
              bench.name, messages, failed, seconds, messages / seconds,
              thread_ms * 1000.0 / messages, process_ms * 1000.0 / messages);
  CloseSocket(fd);
  accepter.join();
  CloseSocket(listener);
  return failed == 0 ? 0 : 1;
}

}  // namespace smsc_test
