// The SMSC message-id store under load: 8 threads add distinct ids with
// gateway-like texts, then read each back. Prints "name: value" lines:
// adds and gets per second, CPU microseconds per add and per get (this
// process and, with --server-pid, the database server and its backends),
// the client's peak RSS and the store's durability. Asserts nothing.
//
//   bench_odrel_ids --store files|odrel [--count N] [--threads N] [--server-pid PID]
//
// The data root is ZINT_DATA_DIR; with --store odrel its ORVIK.INI names the
// back end (empty SQLConnectionString: SQLite) and libodrel.so must be
// beside this program. --store files uses pradlo's day files directly.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "common/runtime/library_binding.h"
#include "libs/pradlo/pradlo.h"

namespace {

// utime + stime of a process (and, with children, its reaped children), in
// clock ticks.
long long ProcessTicks(int pid, bool with_children) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long long values[20] = {};
  // Fields from 3 (state) on; utime is field 14.
  for (int i = 3; i <= 17 && fields >> f; ++i) values[i - 3] = std::atoll(f.c_str());
  long long ticks = values[14 - 3] + values[15 - 3];
  if (with_children) ticks += values[16 - 3] + values[17 - 3];
  return ticks;
}

int ParentOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  int ppid = -1;
  fields >> state >> ppid;
  return ppid;
}

// CPU microseconds of the server: the postmaster, the backends it reaped and
// those alive now.
double ServerMicros(int server_pid) {
  if (server_pid <= 0) return 0;
  long long ticks = ProcessTicks(server_pid, true);
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      const int pid = std::atoi(e->d_name);
      if (pid > 0 && ParentOf(pid) == server_pid) ticks += ProcessTicks(pid, false);
    }
    closedir(dir);
  }
  return ticks * 1e6 / sysconf(_SC_CLK_TCK);
}

double ClientMicros() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

struct Texts {
  std::string file, account, sender, recipient;
};
Texts TextsOf(long n) {
  char file[16], sender[16], recipient[16];
  std::snprintf(file, sizeof file, "%08lX", n * 2654435761L & 0xFFFFFFFFL);
  std::snprintf(sender, sizeof sender, "+4477009%05ld", n % 100000);
  std::snprintf(recipient, sizeof recipient, "+3361234%05ld", (n * 7) % 100000);
  return {file, "account" + std::to_string(n % 50), sender, recipient};
}

}  // namespace

int main(int argc, char** argv) {
  std::string store;
  long count = 200000;
  int threads = 8, server_pid = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--store") store = argv[i + 1];
    if (name == "--count") count = std::atol(argv[i + 1]);
    if (name == "--threads") threads = std::atoi(argv[i + 1]);
    if (name == "--server-pid") server_pid = std::atoi(argv[i + 1]);
  }
  const common::SqlApi* api = store == "odrel" ? common::Sql() : nullptr;
  if ((store != "files" && store != "odrel") || (store == "odrel" && api == nullptr)) {
    std::fprintf(stderr, "usage: bench_odrel_ids --store files|odrel (libodrel.so beside it)\n");
    return 2;
  }
  const std::string connection = "SMPP - 127.0.0.1:2775";
  std::atomic<long> failures{0};
  auto key_of = [](long n) { return "bench-" + std::to_string(n); };

  auto phase = [&](auto one) {
    const double client0 = ClientMicros(), server0 = ServerMicros(server_pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (long n = t; n < count; n += threads) {
          if (!one(n)) ++failures;
        }
      });
    }
    for (auto& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ClientMicros() - client0 + ServerMicros(server_pid) - server0;
    return std::pair<double, double>(count / seconds, cpu / count);
  };

  auto [adds, add_cpu] = phase([&](long n) {
    const Texts t = TextsOf(n);
    const std::string key = key_of(n);
    if (api != nullptr) {
      return api->sqlSMSCMessageIdAdd(connection.c_str(), key.c_str(), t.file.c_str(),
                                      t.account.c_str(), t.sender.c_str(), t.recipient.c_str()) == 1;
    }
    return pradlo::files::SMSCMessageIdAdd(connection, key, {t.file, t.account, t.sender, t.recipient});
  });
  auto [gets, get_cpu] = phase([&](long n) {
    const std::string key = key_of(n);
    if (api != nullptr) {
      char b[4][64];
      int64_t added = 0;
      return api->sqlSMSCMessageIdGet2(connection.c_str(), key.c_str(), b[0], 64, b[1], 64, b[2], 64,
                                       b[3], 64, &added) == 1 && TextsOf(n).file == b[0];
    }
    pradlo::MessageIdTexts out;
    int64_t added = 0;
    return pradlo::files::SMSCMessageIdGet2(connection, key, out, added) && out.text1 == TextsOf(n).file;
  });
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("store: %s\n", api != nullptr ? pradlo::BindSqlStore().c_str() + 11 : "pradlo day files");
  std::printf("ids: %ld\nthreads: %d\n", count, threads);
  std::printf("adds per second: %.0f\ngets per second: %.0f\n", adds, gets);
  std::printf("CPU us per add: %.1f\nCPU us per get: %.1f\n", add_cpu, get_cpu);
  std::printf("client peak RSS KiB: %ld\n", u.ru_maxrss);
  std::printf("durability: %s\n", api != nullptr ? "fsync (or the server's commit) before 1"
                                                 : "a process crash (synchronous=NORMAL)");
  std::printf("failures: %ld\n", failures.load());
  common::CallSqlCloseAll();
  return failures.load() == 0 ? 0 : 1;
}
