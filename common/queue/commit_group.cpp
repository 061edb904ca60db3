// Group commit of placed files: one flush for the writers that gather
// while the previous flush runs.
#include "common/queue/commit_group.h"

#include <algorithm>
#include <cerrno>

#include "platform/file.h"

namespace common {

CommitGroup::CommitGroup(FlushStep flush, int max_flushes)
    : CommitGroup(
          ItemFlushStep([step = std::move(flush)](const std::vector<std::string>& dirs,
                                                  const std::vector<void*>&) { return step(dirs); }),
          max_flushes) {}

CommitGroup::CommitGroup(ItemFlushStep flush, int max_flushes)
    : group_([flush = std::move(flush)](const std::vector<Entry>& entries) {
        // Each directory once, however many writers placed files in it.
        std::vector<std::string> dirs;
        std::vector<void*> items;
        for (const Entry& entry : entries) {
          if (std::find(dirs.begin(), dirs.end(), entry.dir) == dirs.end()) {
            dirs.push_back(entry.dir);
          }
          if (entry.item != nullptr) items.push_back(entry.item);
        }
        return flush(dirs, items);
      }, max_flushes) {}

bool CommitGroup::Commit(const std::vector<std::string>& dirs) {
  std::vector<Entry> entries;
  entries.reserve(dirs.size());
  for (const std::string& dir : dirs) entries.push_back(Entry{dir, nullptr});
  return group_.Commit(std::move(entries));
}

bool CommitGroup::CommitItems(const std::vector<void*>& items) {
  std::vector<Entry> entries;
  entries.reserve(items.size());
  for (void* item : items) entries.push_back(Entry{std::string(), item});
  return group_.Commit(std::move(entries));
}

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
