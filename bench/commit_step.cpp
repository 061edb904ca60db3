// Which durability step makes small files durable fastest on a file system:
// a number of writer threads each publish files of a message's size into one
// directory, and each waits until its file is durable before the next, as a
// web or SMPP client waits for its answer.
//
// Steps:
//   each     every writer flushes its own file and the directory (the old way:
//            fdatasync, rename, fsync of the directory);
//   syncfs   group commit, one syncfs of the file system per group
//            (common::CommitGroup, what the programs use);
//   datasync group commit, the group's files fdatasync'ed one after another,
//            then one fsync of the directory;
//   own      every writer flushes its own file (fdatasync, concurrently with
//            the others), then a group commit makes the names durable with
//            one fsync of the directory.
//
// Usage: bench_commit_step --dir DIR [--step each|syncfs|datasync|own] [--writers 8]
//                          [--files 2000] [--overlap 1]
// Prints "name: value" lines: files per second, flushes per file, and the
// writers' wait for durability (p50/p99 in microseconds). Removes its files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/queue/commit_group.h"
#include "platform/file.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string dir;
  std::string step = "syncfs";
  int writers = 8;
  int files = 2000;
  int overlap = 1;  // flushes of the group steps that may run at once
};

// The datasync step needs the group's descriptors: writers leave theirs here
// before they join, and the flush takes all that are there.
std::mutex g_pending_mutex;
std::vector<int> g_pending;

bool FlushDirectories(const std::vector<std::string>& dirs) {
  bool ok = true;
  for (const std::string& dir : dirs) {
    int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ok = d >= 0 && fsync(d) == 0 && ok;
    if (d >= 0) close(d);
  }
  return ok;
}

bool FlushPendingDescriptors(const std::vector<std::string>& dirs) {
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> lock(g_pending_mutex);
    fds.swap(g_pending);
  }
  bool ok = true;
  for (int fd : fds) ok = fdatasync(fd) == 0 && ok;
  return FlushDirectories(dirs) && ok;
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--dir") o.dir = argv[i + 1];
    else if (key == "--step") o.step = argv[i + 1];
    else if (key == "--writers") o.writers = std::atoi(argv[i + 1]);
    else if (key == "--files") o.files = std::atoi(argv[i + 1]);
    else if (key == "--overlap") o.overlap = std::atoi(argv[i + 1]);
    else return false;
  }
  if (!o.dir.empty() && o.dir.back() != '/') o.dir += '/';
  return !o.dir.empty() && o.writers > 0 && o.files > 0 &&
         (o.step == "each" || o.step == "syncfs" || o.step == "datasync" || o.step == "own");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: bench_commit_step --dir DIR [--step each|syncfs|datasync|own] "
                 "[--writers 8] [--files 2000] [--overlap 1]\n");
    return 1;
  }
  const std::string dir = o.dir + "commit-step-" + std::to_string(getpid()) + "/";
  if (!plat::CreateDirectoryPath(dir)) {
    std::perror("mkdir");
    return 1;
  }
  common::CommitGroup syncfs_group(
      [](const std::vector<std::string>& dirs) { return plat::SyncFileSystems(dirs); },
      o.overlap);
  common::CommitGroup datasync_group(FlushPendingDescriptors, o.overlap);
  common::CommitGroup directory_group(FlushDirectories, o.overlap);
  const std::string body(160, 'x');  // about one queue file of a text message

  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::atomic<long> each_flushes{0};
  std::vector<std::vector<double>> waits(static_cast<size_t>(o.writers));
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < o.writers; ++w) {
    threads.emplace_back([&, w] {
      for (int n = next++; n < o.files; n = next++) {
        std::string name = "M" + std::to_string(n) + ".REQ";
        auto t0 = Clock::now();
        bool ok = false;
        if (o.step == "each") {
          ok = plat::PublishFile(dir, name, body) == plat::FileError::Ok;
          each_flushes += 2;
        } else {
          plat::UnflushedFile file;
          if (plat::PublishFileUnflushed(dir, name, body, file) == plat::FileError::Ok) {
            if (o.step == "syncfs") {
              ok = syncfs_group.Commit(dir) && file.Settle();
            } else if (o.step == "own") {
              int fd = open((dir + name).c_str(), O_RDONLY);
              ok = fd >= 0 && fdatasync(fd) == 0;
              if (fd >= 0) close(fd);
              ok = directory_group.Commit(dir) && ok;
            } else {
              // The descriptor stays open until the group's flush is over.
              int fd = open((dir + name).c_str(), O_RDONLY);
              {
                std::lock_guard<std::mutex> lock(g_pending_mutex);
                g_pending.push_back(fd);
              }
              ok = datasync_group.Commit(dir);
              close(fd);
            }
          }
        }
        if (!ok) ++failures;
        waits[static_cast<size_t>(w)].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  for (const auto& v : waits) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  auto at = [&](double q) { return all.empty() ? 0.0 : all[static_cast<size_t>(q * (all.size() - 1))]; };
  long flushes = o.step == "each"     ? each_flushes.load()
                 : o.step == "syncfs" ? static_cast<long>(syncfs_group.flushes())
                 : o.step == "own"    ? o.files + static_cast<long>(directory_group.flushes())
                                      : static_cast<long>(datasync_group.flushes());
  std::printf("step: %s\nwriters: %d\nfiles: %d\noverlap: %d\n", o.step.c_str(), o.writers,
              o.files, o.overlap);
  std::printf("files_per_second: %.0f\n", o.files / seconds);
  std::printf("flushes_per_file: %.3f\n", static_cast<double>(flushes) / o.files);
  std::printf("durable_wait_p50_us: %.0f\ndurable_wait_p99_us: %.0f\n", at(0.5), at(0.99));
  std::printf("failures: %d\n", failures.load());

  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "*", entries);
  for (const plat::DirEntry& e : entries) plat::RemoveFile(dir + e.name);
  plat::RemoveDirectory(dir);
  return failures.load() == 0 ? 0 : 1;
}
