// Walking queue directories, tidying empty ones, and the start-up queue
// counts.
//
// Queue message files lie in a queue root and its immediate subdirectories
// (per-user "###%04X", route "RT_-_<route>_-_", relay "MMSQ__<route>",
// bulk output "####%04X"), and in the batch directories "###..." that a very
// large queue gets below those subdirectories. The root and everything below
// it is shared: web and SMPP servers, bulk and delay queues and the relay
// publish files into it, connection threads, the SMPP server and the inbound
// workers claim and delete them. Walks only list: claiming is
// common/queue/queue_file_claim.h. Empty subdirectories that have not changed for a
// minute are removed as walks pass them; a writer that finds its directory
// gone creates it again (common/queue/queue_file_writer.h does so).
//
// Each directory is listed with one scan that then serves every file it
// holds, so walking a queue of n files costs one scan per directory, not one
// per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gw {

// Seconds an empty queue subdirectory must have been unchanged before it is
// removed.
inline constexpr int64_t kStaleDirectorySeconds = 60;

// The state of one walk (QueueFindFirst and friends), owned by the caller
// and used by one thread at a time.
// The file names of one directory listing, held in one block: a queue with
// a long backlog lists tens of thousands of names at a time, and a string
// object per name doubled the program's size. clear() frees the block.
class NameList {
 public:
  void clear();
  void push_back(std::string_view name);
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const;
  // Puts the names in the order less gives.
  void Sort(bool (*less)(std::string_view, std::string_view));

 private:
  std::string text_;
  std::vector<uint32_t> ends_;
};

// The order in which the files of one directory are handed out: by name,
// except that the segment files of one long message ("SAR-...-<n>.req")
// come by their segment number, so that part 2 follows part 1 and part 10
// follows part 9. Single messages, named after a rising counter, thus come
// roughly in the order they were queued.
bool QueueNameLess(std::string_view a, std::string_view b);

struct QueueWalk {
  std::string root;     // ends with '/'
  std::string pattern;  // such as "*.REQ", matched without regard to case
  std::string subdir;   // the current directory relative to the root ("" = the root)
  std::string result;   // the file found, relative to the root: "name" or "sub/name"

  // Internal.
  bool open = false;
  std::vector<std::string> dirs;
  size_t dir_index = 0;
  NameList files;
  size_t file_index = 0;
};

// Starts a walk over root (a '/' is added when missing) for pattern: first
// the root's own files, then each subdirectory in listing order, each
// followed by its batch directories. True with the first file in
// walk.result; false when nothing matches anywhere (the walk is closed).
bool QueueFindFirst(QueueWalk& walk, const std::string& root, std::string_view pattern);
// The next file; false at the end (the walk is then closed). A
// subdirectory whose files are all returned is removed when stale. On a
// closed walk it starts again from the root.
bool QueueFindNext(QueueWalk& walk);
// Ends a walk early.
void QueueFindClose(QueueWalk& walk);


// Start-up: fills the queue-size gauges from the files there are. SMSQSIZE
// gets the *.REQ files of the queue root, its subdirectories and their batch
// directories, except those in "MMSQ__" directories (the relay's
// notification queues); SMSINQSIZE the *.IN and *.REC files of SMS-IN;
// SMSRCPTQSIZE its *.RCT files. Passed to InitStatistics.
void CountQueueFiles();

// True when the first directory of relative (a subdirectory of the queue
// root, "" for the root) begins with "MMSQ__", without regard to case.
// Files there are not counted in SMSQSIZE.
bool IsRelayQueueDirectory(std::string_view relative);
// True when a directory name is a batch of a large queue ("###...").
bool IsBatchDirectoryName(std::string_view name);

// One directory of the outbound queue as a pass of a connection thread sees
// it.
struct QueueDirectory {
  std::string path;          // full path, ends with '/'
  std::string name;          // relative to the root: "", "RT_-_a_-_", "alice/###0002"
  std::string top;           // its first-level directory ("" for the root); route
                             // queues (IsOtherRouteQueue) are told by this name
  bool relay_queue = false;  // top begins with "MMSQ__"
};

// The outbound queue walk of one connection thread (not shared between
// threads). A pass visits the root, then every subdirectory in listing
// order, each followed by its batch directories, and hands out their *.REQ
// files. A directory is listed once and its list serves this and later
// passes until it is used up; a directory left early (LeaveDirectory, for
// UserQueueThreshold) is continued where it was left in the next pass. New
// files are thus seen when a directory's list has been used up; the root's
// subdirectories are listed afresh at every pass.
//
//   scan.BeginPass();
//   while (scan.NextDirectory()) {
//     if (IsOtherRouteQueue(scan.directory().top, ...)) continue;
//     while (scan.NextFile(name, path)) { ... claim, load, send ...
//       if (sent_here > threshold) { scan.LeaveDirectory(); break; } }
//   }
class OutboundQueueScan {
 public:
  // root ends with '/'; empty means GetQueueRootDirectory() at each pass.
  explicit OutboundQueueScan(std::string root = {});

  // Starts a pass: one scan of the root for its subdirectories (and its own
  // files, when the root's previous list is used up).
  void BeginPass();
  // Moves to the next directory; false at the end of the pass. A
  // subdirectory whose list was used up is first removed when stale.
  bool NextDirectory();
  const QueueDirectory& directory() const { return current_; }
  // The next *.REQ file of the current directory, its name and full path;
  // false when the directory's list is used up (or it was left).
  bool NextFile(std::string& name, std::string& path);
  // Leaves the current directory for this pass, keeping its place.
  void LeaveDirectory();

 private:
  struct Listing {
    NameList files;
    std::vector<std::string> batches;
    size_t pos = 0;
    bool entered = false;  // NextFile has been called in this pass
    bool used_up() const { return pos >= files.size(); }
  };

  void EnterCurrent();
  void FinishCurrent();

  std::string fixed_root_;
  std::string root_;
  std::vector<std::string> order_;  // relative names of this pass
  size_t next_index_ = 0;
  bool in_directory_ = false;
  bool left_ = false;
  QueueDirectory current_;
  std::unordered_map<std::string, Listing> listings_;
};

}  // namespace gw
