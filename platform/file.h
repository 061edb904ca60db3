// Files shared between threads and between the two programs.
//
// Windows share modes are emulated with open-file-description locks
// (F_OFD_SETLK): an open that denies others takes an exclusive lock, an open
// that reads and shares reading takes a shared lock, and a conflicting open
// fails at once with FileError::SharingViolation ("someone else has it").
// New queue, job and mail files are published by writing a temporary name no
// scanner matches and renaming it into place without overwriting.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class Access { Read, Write, ReadWrite };

// What other openers may still do while this handle is open.
//   ShareAll   - no lock taken (readers and writers welcome); the open itself
//                still fails with SharingViolation when a holder denies what
//                we ask: any lock keeps a writer out, an exclusive one a reader
//   ShareRead  - others may only read: shared lock when we only read,
//                exclusive lock when we write (one writer)
//   ShareNone  - exclusive lock (a reader opens read-write underneath to take
//                it; on a file it may not write it falls back to a shared lock)
// Locks belong to the open, so two opens in one process conflict as two
// programs do; they are dropped by Close and never pass to child processes.
enum class Share { ShareAll, ShareRead, ShareNone };

enum class Disposition {
  OpenExisting,      // fail with NotFound when missing
  CreateNew,         // fail with Exists when present (O_EXCL)
  OpenAlways,        // open or create
  CreateAlways,      // create or truncate (truncation happens after the lock)
  TruncateExisting,  // open existing and truncate (after the lock)
  OpenExistingNoFollow,  // as OpenExisting, but a symbolic link is refused
                         // (Other, errno ELOOP) and a FIFO or device does not
                         // block the open: for files others may plant
  OpenExistingNoBlock,   // as OpenExisting (a link is followed), but a FIFO
                         // or device does not block the open
};

enum class FileError { Ok, NotFound, Exists, SharingViolation, NoSpace, Other };

// An open file with its share-mode lock. Move-only; closes on destruction.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Reads up to size bytes at the current position; -1 on error.
  long Read(void* buffer, size_t size);
  // Reads up to size bytes at offset without moving the position; -1 on error.
  long ReadAt(void* buffer, size_t size, int64_t offset);
  // Writes all bytes (loops over short writes); false on error.
  bool Write(const void* data, size_t size);
  // Writes all bytes at offset without moving the position; false on error.
  bool WriteAt(const void* data, size_t size, int64_t offset);
  bool Write(std::string_view text) { return Write(text.data(), text.size()); }
  // Writes the parts one after another from offset with one call (pwritev;
  // loops over short writes); false on error. At most 64 parts a call.
  bool WriteGatherAt(const std::string_view* parts, size_t count, int64_t offset);
  // Reads the whole file from offset 0 into out; false on error. With
  // known_size (from Size()), a short read that reached it ends the read
  // without the extra read that would only confirm the end.
  bool ReadAll(std::string& out, int64_t known_size = -1);
  bool Seek(int64_t offset);        // from the start
  bool SeekEnd();
  int64_t Size() const;             // -1 on error
  int64_t Position() const;         // current offset, -1 on error
  bool Truncate(int64_t length);    // keeps the position
  bool Sync();                      // fdatasync
  void Close();

 private:
  friend FileError OpenFile(const std::string&, Access, Share, Disposition, File&);
  friend FileError OpenBesideAppendingWriter(const std::string&, File&);
  int fd_ = -1;
  bool locked_ = false;  // a share-mode lock was taken: its release is told
  std::string path_;
};

// Opens path as the share mode says; on success out holds the file.
// errno is left as the failing call set it.
FileError OpenFile(const std::string& path, Access access, Share share,
                   Disposition disposition, File& out);

// Opens an existing file for reading only, without a share-mode lock and
// without asking whether a holder denies reading. For files whose writer
// only appends and lets everyone read (the daily logs): their writer's lock
// keeps other writers out, and with it, in this emulation, readers that
// OpenFile would otherwise refuse. A symbolic link is refused, and a FIFO
// or device does not block the open.
FileError OpenBesideAppendingWriter(const std::string& path, File& out);

// OpenFile that waits up to wait_ms while another holder has the file
// (SharingViolation). It tries again as soon as a File of this process that
// held a lock is closed, and every few milliseconds (at most 16) for holders
// in other programs; it never sleeps a fixed time. Returns the last result.
FileError OpenFileWaiting(const std::string& path, Access access, Share share,
                          Disposition disposition, File& out, uint32_t wait_ms);

// Writes data to a temporary name in dir (".tmp-..." - no scanner matches it),
// flushes it, then renames it to dir/name without overwriting and flushes the
// directory. Exists when dir/name is already there (the temporary is removed);
// NoSpace when the disk is full. name must be a plain file name.
FileError PublishFile(const std::string& dir, const std::string& name,
                      std::string_view data);

// A file PublishFileUnflushed placed: its name is in place and its data is
// written, but neither is known to be on stable storage yet. Move-only; it
// holds the file's descriptor (no lock) until Settle or destruction.
class UnflushedFile {
 public:
  UnflushedFile() = default;
  ~UnflushedFile();
  UnflushedFile(UnflushedFile&& other) noexcept;
  UnflushedFile& operator=(UnflushedFile&& other) noexcept;
  UnflushedFile(const UnflushedFile&) = delete;
  UnflushedFile& operator=(const UnflushedFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Call after SyncFileSystems of its directory succeeded: true when the
  // file's data reached the disk without a write error (checked on this
  // file itself, so an error the file system's flush reported to another
  // caller is still seen here). Closes the descriptor; false with errno.
  bool Settle();
  // True when the file lives on a file system held only in memory (tmpfs,
  // ramfs): nothing there ever reaches stable storage, so a flush cannot
  // make it more durable than it already is.
  bool OnMemoryFileSystem() const;
  // Closes the descriptor without checking anything.
  void Discard();

 private:
  friend FileError PublishFileUnflushed(const std::string&, const std::string&,
                                        std::string_view, UnflushedFile&);
  int fd_ = -1;
  std::string path_;
};

// PublishFile without its flushes: writes the temporary, renames it into
// place without overwriting, and hands back the open file. The file is
// visible at once but durable only after SyncFileSystems of dir and Settle.
// Results as PublishFile's.
FileError PublishFileUnflushed(const std::string& dir, const std::string& name,
                               std::string_view data, UnflushedFile& out);

// Flushes the file system of each directory once (syncfs): every file and
// every name placed there before the call is then on stable storage. False
// with errno when a directory cannot be opened or a flush reports an error.
// Blocks for the disk's flush.
bool SyncFileSystems(const std::vector<std::string>& dirs);

// How PreallocateFile reserves the blocks of a file.
enum class Preallocation {
  ZeroFill,   // zeros written and flushed: later writes change no metadata
  Allocate,   // fallocate alone: blocks reserved as unwritten extents, whose
              // first write converts them (a metadata change at each flush)
};
// Creates path of exactly size bytes under a temporary name, flushes it and
// renames it into place (replacing), then flushes the directory. False with
// errno when the file system cannot hold or preallocate it (ENOSPC,
// EOPNOTSUPP for fallocate); nothing is left behind then.
bool PreallocateFile(const std::string& path, int64_t size, Preallocation how);

// fdatasync of the file at path through a descriptor of its own, taking no
// share-mode lock (a flush neither reads nor writes it). False with errno.
bool SyncFileData(const std::string& path);

// True when path lies on a file system held only in memory (tmpfs, ramfs).
bool OnMemoryFileSystem(const std::string& path);

// rename(2) that never overwrites (renameat2 RENAME_NOREPLACE; link+unlink
// where the filesystem lacks it). Exists when the target is there. Does not
// flush the directory.
FileError RenameNoReplace(const std::string& from, const std::string& to);
// Plain rename that may replace (for .BAK rotation and the like).
bool RenameReplace(const std::string& from, const std::string& to);

// Unlinks path; false when it is missing or cannot be removed. Delete a file
// others may hold only while holding its exclusive lock.
bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);       // any kind of entry
bool DirectoryExists(const std::string& path);
int64_t FileSize(const std::string& path);      // -1 when missing
// Modification time in seconds since the epoch; -1 when missing.
int64_t FileMTime(const std::string& path);
// Creation (birth) time in seconds since the epoch where the file system
// keeps one (statx), else the modification time; had_birth_time tells which.
// -1 when missing.
int64_t FileBirthTime(const std::string& path, bool* had_birth_time = nullptr);

// Creates every missing directory of path. The text after the last '/' is a
// file name and is not created, so a directory path must end with '/'.
bool CreateDirectoryPath(const std::string& path);
// Removes an empty directory.
bool RemoveDirectory(const std::string& path);
// Creates one directory (its parent must exist) that was not there: Exists
// when the name is taken, so a new directory's name can be claimed by
// creating it.
FileError CreateNewDirectory(const std::string& path);

// Reads or writes a whole small file without locking (settings, markers).
bool ReadWholeFile(const std::string& path, std::string& out);
// Writes through a temporary and renames over path (atomic replace).
bool WriteWholeFileAtomic(const std::string& path, std::string_view data);
// Creates path readable and writable by its owner only (mode 0600), with
// data, flushed, through a temporary renamed without replacing: Exists when
// path is there (its content is then the one to use), never a half file.
FileError WritePrivateFileNew(const std::string& path, std::string_view data);

struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;
  int64_t size = -1;   // only with ScanDetail::WithStat, else -1
  int64_t mtime = -1;  // seconds since the epoch; only with WithStat, else -1
};

// What ScanDirectory learns about each entry. Names costs one readdir pass
// (the kind flags come from d_type); WithStat adds one lstat per kept entry.
enum class ScanDetail { Names, WithStat };

// Lists dir (no "." or ".."), keeping names that match pattern without regard
// to case ("*" and "?" wildcards; "*", "*.*" or empty keeps all). Temporary
// files of PublishFile (".tmp-*") are never listed. Does not follow symlinks
// for the kind flags. The order is the directory's, not sorted. False when
// dir cannot be opened or read (out then holds what was read).
bool ScanDirectory(const std::string& dir, std::string_view pattern,
                   std::vector<DirEntry>& out,
                   ScanDetail detail = ScanDetail::Names);

// Removes from dir (not below it) the temporaries of PublishFile last
// modified before limit (seconds since the epoch): those of a writer that
// ended between writing and renaming. Their data was never published, so
// no reader knows them. Returns the number removed.
uint32_t RemoveStaleTemporaries(const std::string& dir, int64_t limit);

// One entry as VisitDirectory tells it; name is valid during the call only.
struct DirName {
  std::string_view name;
  bool is_dir = false;
  bool is_symlink = false;
};

// ScanDirectory with ScanDetail::Names, without keeping the list: visit is
// called for each kept entry in the directory's order. For directories
// too large to hold twice (a queue with a long backlog).
bool VisitDirectory(const std::string& dir, std::string_view pattern,
                    const std::function<void(const DirName&)>& visit);

// Case-insensitive glob with backtracking, used by ScanDirectory.
bool GlobMatchNoCase(std::string_view pattern, std::string_view text);

}  // namespace plat
