// Whole-file OFD locks, the one lock mechanism of the platform layer: the
// share-mode opens of file.cpp, the lock files of lock_file.cpp and the
// single-instance lock of shared_memory.cpp all take them here. An OFD lock
// belongs to the open file description, so two opens in one process
// conflict just as two processes do, and it goes when the last descriptor of
// that open is closed. Used inside platform/ only.
#pragma once

namespace plat {

// Takes (F_RDLCK, F_WRLCK) or drops (F_UNLCK) the lock on the whole file
// without waiting. False with errno set (EAGAIN or EACCES on a conflict).
bool SetWholeFileLock(int fd, short type);

// True when a lock of type would conflict with one that another open file
// description holds; false also when the question cannot be asked.
bool WholeFileLockConflicts(int fd, short type);

}  // namespace plat
