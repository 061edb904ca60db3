// Removal of a whole directory tree (finished bulk jobs, download work
// directories, deleted users' directories, the store's past days).
#pragma once

#include <string>

namespace common {

// What a tree holds: work files of our own, or files published through the
// journal of accepted messages (common/journal.h), whose removal each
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

}  // namespace common
