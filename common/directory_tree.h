// Removal of a whole directory tree (finished bulk jobs, download work
// directories, deleted users' directories).
#pragma once

#include <string>

namespace common {

// Deletes every file of path, then every subdirectory whose name does not
// begin with "." in the same way, then the directory itself. Symbolic links
// are removed as links and never followed, so nothing outside the tree is
// touched. Failures on single entries are ignored (a file held open by a
// publisher keeps its directory). path may end with "/"; an empty path does
// nothing. True when the directory is gone afterwards.
bool DeleteDirectoryTree(const std::string& path);

}  // namespace common
