// Async-signal-safe file access for fault reporters (see signals.h): plain
// open/write/close, no locks, no heap.
#pragma once

namespace plat {

// Opens path for appending, creating it (mode 0666 & umask) when missing.
// The descriptor, or -1 on failure.
int SafeOpenAppend(const char* path);
void SafeClose(int fd);

}  // namespace plat
