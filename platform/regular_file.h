// Whole reads of files that a program does not write itself and cannot
// trust to be what their name says: stores others may replace, files a
// client names. Only a regular file is read, never more than the caller's
// bound, so a directory, a FIFO, a device (a link to /dev/zero, say) or a
// file that keeps growing can neither hold the reader nor fill its memory.
// Reads only; takes the share-mode lock of file.h when asked to.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/file_identity.h"

namespace plat {

enum class ReadFileStatus {
  Ok,
  NotFound,          // no such name (or a directory on the way is missing)
  NotRegular,        // a directory, FIFO, device or socket, or (with
                     // Links::Refuse) a symbolic link, whatever it names
  TooLarge,          // more than the bound, when opened or while read
  SharingViolation,  // a holder denies reading (ShareRead against a writer)
  IoError,           // the open, its examination or a read failed; errno set
};

// What a symbolic link as the last part of the path gets.
enum class Links {
  Refuse,  // refused as NotRegular: a file planted as a link is not read
  Follow,  // followed; what it names must still be a regular file
};

// Reads the whole regular file at path into out, at most max_bytes bytes.
// The open does not block on a FIFO; the open file must be regular and no
// larger than max_bytes, and the read stops with TooLarge as soon as more
// than max_bytes came (a file that grows while it is read). share is
// ShareAll (no lock; fails while a holder denies reading) or ShareRead (a
// shared lock for the time of the read). identity, when given, receives
// that of the inode read. out holds the contents on Ok and is empty
// otherwise. Never blocks longer than the file system takes to read.
ReadFileStatus ReadRegularFile(const std::string& path, uint64_t max_bytes, std::string& out,
                               Links links = Links::Refuse, Share share = Share::ShareAll,
                               FileIdentity* identity = nullptr);

// "not a regular file", "too large" and the like, for log lines.
const char* ReadFileStatusText(ReadFileStatus status);

}  // namespace plat
