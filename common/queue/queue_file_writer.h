// Writing queue message files: the text of a file and its publication.
//
// A queue message file is CR LF text of "key=value" lines under "[SMS]"
// (outbound .REQ files in the gateway's queue Q/ and its sub-queues, the
// relay's Q/MMSQ__<route>/ among them) or "[SMS-IN]" (received .IN, .REC and
// .RCT files in SMS-IN/). The gateway's connection threads, inbound workers
// and SMPP server claim and delete them (queue_file_claim.h). Both programs
// write them only through these helpers:
// - QueueFileText keeps every value on its own line: a value can never add a
//   line (another key, a section header) to the file;
// - PublishQueueFile writes the text under a temporary name no scanner
//   matches and renames it into place without overwriting, so a scanner
//   never sees half a file; it returns once the file is durable, flushed
//   together with other writers' files (commit_group.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/strings/queue_file_text.h"
#include "platform/file.h"

namespace common {

class CommitGroup;
class Journal;

// Publishes text as dir + name (dir ends with '/') and returns once it is
// on stable storage: written to a temporary name in dir, renamed into place
// without overwriting, then made durable together with the files other
// threads placed meanwhile (QueueCommitGroup); on a file system held only
// in memory there is nothing to flush and it returns at once. Exists when
// the name is taken (nothing written; pick another name). When the flush
// fails the result is Other or NoSpace (errno set) and the file is removed
// again unless a reader already claimed it. name is a plain file name.
// Within a ChargeFlushes scope (quota_files.h), the counters the scope
// wrote and has not flushed are flushed in the same group flush as the
// file (and covered on success): a request that charged before publishing
// waits for one flush; after a failure they are left to the scope, and the
// caller takes its charge back (ChargeFlushes::Undo).
// Blocks on disk I/O only.
plat::FileError PublishCommitted(const std::string& dir, const std::string& name,
                                 std::string_view text);
// The same through another group (tests).
plat::FileError PublishCommitted(const std::string& dir, const std::string& name,
                                 std::string_view text, CommitGroup& group);

// PublishCommitted for queue files: a missing directory is created and the
// publication tried once more, and the published hook runs after success.
plat::FileError PublishQueueFile(const std::string& dir, const std::string& name,
                                 std::string_view text);

// A function called after every file PublishQueueFile placed (null: none).
// The gateway points it at the wake-up of its idle connection threads. Set
// once at start, before any thread publishes; it must not block.
void SetQueueFilePublishedHook(void (*hook)());

// Publishes text under the first free name that next_name gives (called once
// per attempt, at most max_attempts times). True with the full path.
bool PublishNewQueueFile(const std::string& dir, std::string_view text,
                         const std::function<std::string()>& next_name, std::string& path,
                         int max_attempts = 1000);

// Several files of one request made durable together: each is placed
// (written under a temporary name, renamed into place without overwriting,
// visible at once) without a flush; Commit then makes all of them durable
// with one wait. Through the journal of queue files when it covers every
// file placed (one record each, in one group's write and flush), else by
// flushing every directory used in one QueueCommitGroup commit and checking
// each file. Files on a memory-only file system skip the flush. A failed
// Commit leaves the files in place (a retry may send one twice, nothing is
// lost). A journal publication that fails falls back to the file systems'
// flush. The counters of a ChargeFlushes scope of the thread are flushed
// with the batch, as PublishCommitted does. Per thread; not shared.
class QueueFileBatch {
 public:
  // The process's journal (QueueJournal) as it is now.
  QueueFileBatch();
  // Another journal, or none (tests).
  explicit QueueFileBatch(Journal* journal);

  // Places text as dir + name; a missing directory is created once. Exists
  // when the name is taken (nothing written).
  plat::FileError Place(const std::string& dir, const std::string& name, std::string_view text);
  // Place under the first free name next_name gives (at most max_attempts).
  bool PlaceNew(const std::string& dir, std::string_view text,
                const std::function<std::string()>& next_name, std::string& path,
                int max_attempts = 1000);
  // Tells the batch of a file written durably elsewhere in dir, or of a
  // change to dir's entries, that the commit must cover: the journal knows
  // nothing of it, so the commit flushes the file systems instead.
  void Cover(const std::string& dir);
  // Removes dir + name, placed by this batch and not committed yet (a pair
  // whose second file could not be placed): the commit neither flushes nor
  // journals it, so recovery never writes it again. True when removed.
  bool Withdraw(const std::string& dir, const std::string& name);
  // Adds a note of the journal (Journal::Note) on root + name to the next
  // Commit: written with the files' records and covered by their flush.
  // False (nothing kept) without a journal that takes it.
  bool Note(std::string_view name, std::string payload);
  // One commit for everything placed since the last Commit; true when all
  // of it is on stable storage (errno set on false).
  bool Commit();
  // Whether the last Commit made its notes durable in the journal (false
  // when it fell back to the file systems' flush, or failed: the caller
  // then makes what they record durable another way).
  bool notes_journaled() const { return notes_journaled_; }
  // Files placed in this batch so far.
  size_t placed() const { return placed_; }

 private:
  // A file placed and not committed yet; its text is kept for the journal's
  // record.
  struct Placed {
    plat::UnflushedFile file;
    std::string text;
  };

  // Whether dir's files live on a file system held in memory (nothing to
  // flush there), asked of the first file placed in it during this batch's
  // life: a call places its files in one or two directories.
  bool OnMemoryFileSystem(const std::string& dir, const plat::UnflushedFile& file);
  void AddDirectory(const std::string& dir);
  bool CommitThroughJournal();
  bool CommitFileSystems();

  Journal* journal_;
  std::vector<Placed> files_;
  std::vector<std::pair<std::string, std::string>> notes_;  // path, payload
  bool notes_journaled_ = false;
  std::vector<std::string> dirs_;
  std::vector<std::pair<std::string, bool>> memory_dirs_;
  // The journal cannot stand for this commit: a file it does not cover, or
  // a change made outside the batch (Cover).
  bool flush_file_systems_ = false;
  size_t placed_ = 0;
};

}  // namespace common
