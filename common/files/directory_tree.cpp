// Removal of a whole directory tree, never following symbolic links.
#include "common/files/directory_tree.h"

#include <vector>

#include "common/queue/journal.h"
#include "platform/file.h"

namespace common {

bool DeleteDirectoryTree(const std::string& path, TreeFiles files) {
  if (path.empty()) return false;
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string prefix = dir + "/";

  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(prefix, "*", entries);
  for (const plat::DirEntry& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    std::string child = prefix + entry.name;
    // A link to a directory is removed as a file and never entered; a directory whose name begins
    // with "." is skipped, which keeps its parent and makes the result false.
    if (entry.is_dir && !entry.is_symlink) {
      if (entry.name[0] != '.') DeleteDirectoryTree(child, files);
    } else if (plat::RemoveFile(child) && files == TreeFiles::kPublished) {
      // A done record is written only for a file that was actually removed.
      JournalFileLeft(child);
    }
  }
  plat::RemoveDirectory(dir);
  return !plat::FileExists(dir);
}

bool RemoveStaleDirectory(const std::string& path, int64_t older_than, int64_t now) {
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const int64_t changed = plat::FileMTime(dir);
  // A negative time (as for a missing path) or an age of at most older_than leaves the directory;
  // with older_than 300, an age of 240 s stays and 360 s goes, if RemoveDirectory succeeds.
  if (changed < 0 || now - changed <= older_than) return false;
  return plat::RemoveDirectory(dir);
}

}  // namespace common
