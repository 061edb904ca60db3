// bench_journal_append DIR [--count 2000] [--bytes 512]
//
// What one journal flush costs on DIR's file system, for each way of
// preparing a segment: appends of --bytes bytes into a 64 MiB segment, each
// followed by fdatasync, as a lone writer of the journal does. "zero_fill"
// (zeros written and flushed at creation: later writes change no
// metadata) against "allocate" (fallocate alone: the first write into each
// unwritten extent converts it, a metadata change that the flush must
// commit). Prints p50 and p99 in microseconds; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"

namespace {

void Measure(const std::string& dir, const char* label, plat::Preallocation how, int count,
             size_t bytes) {
  const std::string path = dir + "/bench-journal-segment";
  const int64_t size = int64_t{64} << 20;
  if (!plat::PreallocateFile(path, size, how)) {
    std::printf("%s: cannot preallocate (%s)\n", label, std::strerror(errno));
    return;
  }
  plat::File file;
  if (plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareNone,
                     plat::Disposition::OpenExisting, file) != plat::FileError::Ok) {
    std::printf("%s: cannot open\n", label);
    return;
  }
  std::string record(bytes, 'r');
  std::vector<double> micros;
  int64_t offset = 0;
  for (int i = 0; i < count && offset + static_cast<int64_t>(bytes) <= size; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!file.WriteAt(record.data(), record.size(), offset) || !file.Sync()) {
      std::printf("%s: write failed\n", label);
      break;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    offset += static_cast<int64_t>(bytes);
  }
  file.Close();
  plat::RemoveFile(path);
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  std::printf("%s_append_flush_p50_us: %.0f\n", label, micros[micros.size() / 2]);
  std::printf("%s_append_flush_p99_us: %.0f\n", label, micros[micros.size() * 99 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [--count N] [--bytes N]\n", argv[0]);
    return 2;
  }
  int count = 2000;
  size_t bytes = 512;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--count") == 0) count = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--bytes") == 0) bytes = static_cast<size_t>(std::atoi(argv[i + 1]));
  }
  // In turns, so that the machine's load falls on both alike.
  for (int round = 0; round < 2; ++round) {
    Measure(argv[1], "zero_fill", plat::Preallocation::ZeroFill, count / 2, bytes);
    Measure(argv[1], "allocate", plat::Preallocation::Allocate, count / 2, bytes);
  }
  return 0;
}
