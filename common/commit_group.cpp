// Group commit of placed files: one flush for the writers that gather
// while the previous flush runs.
#include "common/commit_group.h"

#include <algorithm>
#include <cerrno>

#include "platform/file.h"

namespace common {

namespace {

// The directories of a group, each once.
std::vector<std::string> Distinct(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  for (const std::string& dir : dirs) {
    if (std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(dir);
  }
  return out;
}

}  // namespace

CommitGroup::CommitGroup(FlushStep flush, int max_flushes)
    : group_([flush = std::move(flush)](const std::vector<std::string>& dirs) {
        return flush(Distinct(dirs));
      }, max_flushes) {}

CommitGroup& QueueCommitGroup() {
  // Two flushes at a time: a writer arriving during a flush starts the next
  // at once instead of waiting for the running one to end, which the disks
  // measured serve in parallel; more overlap raised the flushes per message
  // more than the rate (docs/performance.md).
  static CommitGroup group(
      [](const std::vector<std::string>& dirs) { return plat::SyncFileSystems(dirs); },
      kQueueCommitOverlap);
  return group;
}

}  // namespace common
