// The delivery engine's cost: 1, 8 and 64 threads call DeliverMMSMessage on
// prepared requests (a 10 KB m-send-req with a text and an image part) for
// 1, 10 and 100 recipients of three kinds: phone (stored message, sidecar,
// SMS notification files), VASP queue entries, and half of each. No
// callback URLs. Prints per case: calls and recipients a second, files
// written a call, group-commit flushes a call, CPU microseconds a call and
// a recipient, and the peak RSS. Asserts nothing.
//
//   bench_relay_delivery [--data-root DIR] [--calls N]
// The data root is a fresh directory below DIR (default the temporary
// directory, often tmpfs, where flushes are skipped). libodrel.so is bound
// when it lies beside the program (the first line says which); copy the
// program elsewhere to run without it.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/queue/commit_group.h"
#include "common/runtime/library_binding.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/settings.h"
#include "relay/core/transaction_log.h"
#include "relay/delivery/deliver.h"

namespace {

namespace fs = std::filesystem;

// m-send-req 1.0 with To, Subject and a multipart body: text and a 10 KB
// image.
std::vector<uint8_t> TenKilobyteMessage() {
  std::vector<uint8_t> pdu = {0x8C, 0x80, 0x98, 'b', '1', 0x00, 0x8D, 0x90, 0x89, 0x01, 0x81,
                              0x97};
  for (char c : std::string("+4477002")) pdu.push_back(static_cast<uint8_t>(c));
  pdu.push_back(0);
  pdu.insert(pdu.end(), {0x96, 'H', 'i', 0x00, 0x84, 0xA3, 0x02});
  // Part 1: text/plain "hello".
  pdu.insert(pdu.end(), {0x01, 0x05, 0x83, 'h', 'e', 'l', 'l', 'o'});
  // Part 2: image/jpeg of 10,000 bytes (uintvar 0x4E 0x10).
  pdu.insert(pdu.end(), {0x01, 0xCE, 0x10, 0x9E});
  for (int i = 0; i < 10000; ++i) pdu.push_back(static_cast<uint8_t>(i * 7));
  return pdu;
}

size_t CountFiles(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec)) ++n;
  }
  return n;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = fs::temp_directory_path().string();
  int calls_per_case = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--data-root") == 0) base = argv[i + 1];
    if (std::strcmp(argv[i], "--calls") == 0) calls_per_case = std::atoi(argv[i + 1]);
  }
  const std::string root = base + "/relay-delivery-bench-" + std::to_string(getpid()) + "/";
  const std::vector<uint8_t> pdu = TenKilobyteMessage();
  std::printf("data root %s, m-send-req of %zu bytes, %d calls a case, libodrel.so %s\n", root.c_str(),
              pdu.size(), calls_per_case, common::Sql() != nullptr ? "bound" : "absent");
  std::printf("%-6s %7s %4s %10s %12s %11s %11s %10s %10s %9s\n", "kind", "threads", "rcpt",
              "calls/s", "recipients/s", "files/call", "flush/call", "cpu us/c", "cpu us/r",
              "rss KB");
  const char* kinds[] = {"phone", "vasp", "mixed"};
  uint32_t number = 0x10000;
  for (const char* kind : kinds) {
    for (int threads : {1, 8, 64}) {
      for (int recipients : {1, 10, 100}) {
        fs::remove_all(root);
        fs::create_directories(root);
        setenv("ZINT_DATA_DIR", root.c_str(), 1);
        pradlo::SMSIniSetFilename(root + "ORVIK.INI");
        pradlo::QuibIniSetFilename(root + "QUIB.INI");
        std::ofstream(root + "QUIB.INI") << "[QUIB]\r\nHostName=relay.test\r\n";
        relay::RelaySettings settings;
        relay::SetRelaySettings(settings);
        relay::OpenQuibLog(false);  // the transaction log to its file, not to stdout

        std::vector<std::string> lines;
        for (int i = 0; i < recipients; ++i) {
          const bool phone = std::strcmp(kind, "phone") == 0 ||
                             (std::strcmp(kind, "mixed") == 0 && i % 2 == 0);
          lines.push_back("TO: +44770" + std::to_string(10000 + i) +
                          (phone ? "/TYPE=PLMN" : "/TYPE=VASP:acme"));
        }
        const int per_thread = std::max(1, calls_per_case / threads);
        const uint64_t flushes_before = common::QueueCommitGroup().flushes();
        const double cpu_before = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::atomic<int> done{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
          const uint32_t first = number;
          number += static_cast<uint32_t>(per_thread);
          pool.emplace_back([&, first] {
            for (int i = 0; i < per_thread; ++i) {
              relay::DeliveryRequest r;
              r.recipients = lines;
              r.sender_account = "+4477001";
              r.sender_address = "+4477001";
              r.origin_text = "127.0.0.1";
              r.message_number = first + static_cast<uint32_t>(i);
              char id[32];
              std::snprintf(id, sizeof id, "20240705/21/%08X", r.message_number);
              r.store_id = id;
              r.pdu = pdu;
              done += relay::DeliverMMSMessage(r, nullptr);
            }
          });
        }
        for (std::thread& t : pool) t.join();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = CpuSeconds() - cpu_before;
        const int calls = per_thread * threads;
        const uint64_t flushes = common::QueueCommitGroup().flushes() - flushes_before;
        const size_t files = CountFiles(root);
        std::printf("%-6s %7d %4d %10.0f %12.0f %11.1f %11.2f %10.0f %10.1f %9ld%s\n", kind,
                    threads, recipients, calls / wall, calls * recipients / wall,
                    static_cast<double>(files) / calls, static_cast<double>(flushes) / calls,
                    cpu * 1e6 / calls, cpu * 1e6 / calls / recipients, PeakRssKb(),
                    done.load() == calls ? "" : "  (some calls gave 0)");
        std::fflush(stdout);
        relay::CloseQuibLog();
      }
    }
  }
  fs::remove_all(root);
  return 0;
}
