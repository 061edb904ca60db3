// Throughput of the CIMD2 engine as the gateway's send loop drives it (one
// submit at a time, each waiting for its answer) against a sink SMSC in a
// thread of this process that frames with the same codec and answers every
// operation at once. Not a test: it measures.
//
// Usage: cimd_engine_bench [--messages N]
// Prints one line: messages, seconds, messages per second, and CPU
// milliseconds per 1,000 messages of the sending thread (engine and codec)
// and of the whole process (sink included).
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libs/gaddro/smsc_sim_test_support.h"
#include "libs/hespel/cimd_pdu.h"
#include "libs/hespel/hespel_api.h"

namespace {

double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

void Sink(int fd) {
  std::vector<uint8_t> input;
  char buffer[65536];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    input.insert(input.end(), buffer, buffer + got);
    size_t offset = 0;
    std::string out;
    for (;;) {
      hespel::Packet packet;
      const hespel::ScanResult scan =
          hespel::ScanPacket(input.data() + offset, input.data() + input.size(), &packet);
      offset += scan.consumed;
      if (scan.status == hespel::ScanStatus::kNeedMore && scan.consumed == 0) break;
      if (scan.status != hespel::ScanStatus::kPacket) continue;
      hespel::Packet answer = hespel::MakeAnswer(packet);
      if (packet.op == hespel::kOpSubmit) {
        answer.Add(hespel::kPDestination, *packet.Find(hespel::kPDestination));
        answer.Add(hespel::kPTimeStamp, "240101120000");
      }
      out += hespel::EncodePacket(answer);
    }
    input.erase(input.begin(), input.begin() + static_cast<ptrdiff_t>(offset));
    if (!out.empty() && send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int messages = 20000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--messages") == 0) messages = std::atoi(argv[i + 1]);
  }
  uint16_t port = 0;
  const int listener = smsc_test::ListenLoopback(&port);
  const int fd = smsc_test::NewTcpSocket();
  std::thread accepter([&] { Sink(smsc_test::AcceptOne(listener)); });
  if (CIMDConnect("CIMD - bench", fd, "127.0.0.1", port) != 0 ||
      CIMDBind("CIMD - bench", fd, "bench", "secret") != 0) {
    std::fprintf(stderr, "connect or login failed\n");
    return 1;
  }
  const double process_start = ProcessCpuMs();
  const double thread_start = ThreadCpuMs();
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < messages; ++i) {
    const std::string id = "OurMsgId=Q" + std::to_string(i);
    failed += CIMDSubmitMessage("CIMD - bench", fd, "12345", id.c_str(), "447700900123", 0, 0, "",
                                "Hello from the bench, a text of ordinary length", 0x02, 0) != 0;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double thread_ms = ThreadCpuMs() - thread_start;
  const double process_ms = ProcessCpuMs() - process_start;
  std::printf("cimd engine: %d messages (%d failed) in %.2f s: %.0f msg/s; CPU per 1,000: "
              "%.1f ms sending thread, %.1f ms process\n",
              messages, failed, seconds, messages / seconds, thread_ms * 1000.0 / messages,
              process_ms * 1000.0 / messages);
  smsc_test::CloseSocket(fd);
  accepter.join();
  smsc_test::CloseSocket(listener);
  return failed == 0 ? 0 : 1;
}
