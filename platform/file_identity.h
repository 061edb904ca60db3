// Identity of a file's current contents: device, inode, size and modification
// time in nanoseconds. Caches of parsed files compare it on every use, so a
// change is noticed with one stat and no read; a file replaced by rename gets
// a new inode even when its size and time look the same.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

class File;

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
  int64_t mtime_ns = 0;
  bool regular = false;  // a regular file (not a directory, FIFO, device, ...)

  bool operator==(const FileIdentity&) const = default;
};

// Identity of what path names now (follows symlinks). False when it is missing
// or cannot be examined; out is then reset.
bool GetFileIdentity(const std::string& path, FileIdentity& out);
// Identity of an open file (the inode it was opened on, even if since replaced).
bool GetFileIdentity(const File& file, FileIdentity& out);

}  // namespace plat
