// Removal of a whole directory tree (finished bulk jobs, download work
// directories, deleted users' directories, the store's past days).
#pragma once

#include <cstdint>
#include <string>

namespace common {

// What a tree holds: work files of our own, or files published through the
// journal of accepted messages (common/queue/journal.h), whose removal each
// appends a done record so that recovery after a power cut does not bring
// them back (one small unflushed write a file).
enum class TreeFiles { kWork, kPublished };

// Deletes every file of path, then every subdirectory whose name does not
// begin with "." in the same way, then the directory itself. Symbolic links
// are removed as links and never followed, so nothing outside the tree is
// touched. Failures on single entries are ignored (a file held open by a
// publisher keeps its directory). path may end with "/"; an empty path does
// nothing. True when the directory is gone afterwards.
bool DeleteDirectoryTree(const std::string& path, TreeFiles files = TreeFiles::kWork);

// Removes the directory at path (with or without a final '/') when it is
// empty and was last changed more than older_than seconds before now
// (seconds since the epoch): a writer that has just made it has that long to
// fill it. A missing path is left alone. True when removed. Logs nothing.
bool RemoveStaleDirectory(const std::string& path, int64_t older_than, int64_t now);

}  // namespace common
