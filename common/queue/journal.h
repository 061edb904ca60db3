// The journal of accepted messages: how a published queue file survives a
// power cut at the cost of one small data flush instead of a flush of the
// whole file system.
//
// A writer places its file without a flush (plat::PublishFileUnflushed) and
// then hands its bytes to Publish, which appends a record (relative path and
// bytes, common/queue/journal_record.h) to a preallocated segment and returns once
// the record is on stable storage. Writers that arrive while a flush runs
// share the next one (common::CommitGroup): one pwritev and one fdatasync a
// group. The segments are filled with zeros and flushed when created, so a
// later write changes no metadata and fdatasync writes data only.
//
// When a published file leaves its place (deleted after its outcome, moved
// aside, renamed into another queue), Done or Moved appends a small record
// without a flush: recovery then does not bring it back. Losing such a
// record at a power cut sends that message once more, never loses one.
//
// A program may also journal a note of its own (Note): a record the
// journal does not act on, flushed with a group like a published file, and
// handed back to the program at the next start when it lies after the
// checkpoint (before the checkpoint's flush, so a note is never dropped
// before the program took it in again). The gateway's SMSC message ids and
// the relay's MMS message ids are such notes: their store commits them
// without a flush of its own.
//
// A checkpoint (every checkpoint_ms while records were added, and when a
// segment is half full) flushes the data directory's file system once
// (syncfs), so every file published so far is durable in place, then notes
// the last sequence number covered in the checkpoint file; segments holding
// only records up to it are used again. It runs on a thread of its own, off
// the request path; a writer waits for one only when no segment is free.
//
// Open replays, before anything else of the program runs, the records after
// the last checkpoint: a published file that is missing, shorter than its
// record, or holds a block of zeros where its record has data (a file
// system may keep a size but not the unflushed data) and has no done record
// is written again (temporary and rename); a file found complete is left as
// it is (it may hold a newer rewrite). The
// done and moved records of the other program's journal (given as
// other_dirs) count too, since each program consumes files the other wrote.
//
// A writer may name other files written in place that its record's flush
// must cover (account counters, quota_files.h): the group flushes them
// beside the segment, each once, overlapped with the segment's flush. A day
// counter the writer also gives floors for (the counts its slots held after
// the writer's charge) gets a CounterFloor record in the group's write
// instead of a flush of its own; recovery raises each slot to the highest
// floor after the checkpoint (a day counter only grows, so a later count of
// anyone is never taken back).
//
// Files: <dir>segment-NN (segment_bytes each) and <dir>checkpoint (two
// slots). Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/queue/commit_group.h"
#include "common/queue/journal_record.h"
#include "platform/file.h"

namespace common {

struct JournalOptions {
  int64_t segment_bytes = int64_t{64} << 20;
  int segments = 2;
  uint32_t checkpoint_ms = 2000;  // 0: no checkpoint thread (tests call Checkpoint)
  // One group flush at a time: with the day counters recorded, a group is
  // one fdatasync, and a second flush started beside the first would split
  // the writers of a few clients into groups of one or two (measured with
  // 8 clients: 0.44 segment flushes a message with two, 0.27 with one, at
  // the same rate within the noise of a shared machine).
  int max_flushes = 1;
  plat::Preallocation preallocation = plat::Preallocation::ZeroFill;
};

// One file of a publication (Journal::Publish): its path under the journal's
// root and its bytes.
struct JournalFile {
  std::string_view path;
  std::string_view bytes;
  bool note = false;  // a note (Note) rather than a published file
};

// What Open found and did.
struct JournalRecovery {
  uint64_t records = 0;    // records after the checkpoint
  uint64_t present = 0;    // published files found complete
  uint64_t consumed = 0;   // published files with a done record
  uint64_t recovered = 0;  // files written again
  uint64_t counters = 0;   // day counters checked against their floors
  uint64_t notes = 0;      // notes handed back
  uint64_t failed = 0;     // files that could not be written again
};

// Called at recovery for each note after the checkpoint, in order: its
// full path and its bytes.
using JournalNoteReplay = std::function<void(const std::string& path, std::string_view payload)>;

class Journal {
 public:
  // Recovers from the journal in dir (ends with '/', created when missing)
  // the files under root (ends with '/'), then makes its segments ready.
  // Null (logged) when the segments or the checkpoint file cannot be made:
  // then the caller keeps flushing the file system per group.
  // replay_note (may be empty) takes the notes after the checkpoint.
  static std::unique_ptr<Journal> Open(const std::string& root, const std::string& dir,
                                       const std::vector<std::string>& other_dirs,
                                       const JournalOptions& options, JournalRecovery& report,
                                       const JournalNoteReplay& replay_note = {});
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::string& root() const { return root_; }
  // True when a file of size bytes at path (under root) can be journaled.
  bool Covers(std::string_view path, size_t size) const;
  // Appends the record of the file at path (already placed) and returns once
  // it is on stable storage; false (errno set) when the write or the flush
  // failed. Requires Covers.
  // also_flush (may be null): files written in place before the call that
  // must be durable with the record (a request's account counters). The
  // group's flush flushes each distinct one once (fdatasync), at the same
  // time as the segment, so the caller waits for one flush of the device,
  // not two in turn; false also when one of them failed. It must stay
  // valid until Publish returns.
  // floors (may be null): CounterFloor entries of the also_flush files that
  // are day counters; such a file is recorded, not flushed.
  bool Publish(const std::string& path, std::string_view bytes,
               const std::vector<std::string>* also_flush = nullptr,
               const std::vector<CounterFloor>* floors = nullptr);
  // The same for several files already placed (a request's batch): one
  // record each, written in one group's write and covered by its one flush
  // with also_flush; returns once all of them are on stable storage. Every
  // file must be covered (EINVAL, nothing written, when one is not). An
  // entry marked note is written as a Note, sharing the files' flush.
  bool Publish(std::span<const JournalFile> files,
               const std::vector<std::string>* also_flush = nullptr,
               const std::vector<CounterFloor>* floors = nullptr);
  // Appends a note on path (under root) and returns once it is on stable
  // storage, sharing a group's flush; false (errno set) when it could not.
  bool Note(const std::string& path, std::string_view payload);
  // The calling thread will Publish soon (GroupCommit::Expect): the next
  // group waits a little for it. Withdraw when it will not.
  void ExpectPublish() { group_.Expect(); }
  void WithdrawPublish() { group_.Withdraw(); }
  // Appends a done (moved) record without a flush; paths outside root are
  // ignored (a move out of root is a done).
  void Done(const std::string& path);
  void Moved(const std::string& from, const std::string& to);
  // Flushes the file system and notes the checkpoint. False with errno.
  bool Checkpoint();

  // True once a write or flush of the journal failed: no record is added
  // after that (Publish and Covers are false); callers flush the file system.
  bool failed() const { return failed_.load(); }
  uint64_t flushes() const { return group_.flushes(); }
  uint64_t checkpoints() const;

 private:
  struct Segment {
    plat::File file;
    uint64_t max_seq = 0;  // highest record written into it since its reuse
  };

  Journal(const std::string& root, const std::string& dir, const JournalOptions& options);
  bool MakeReady(uint64_t last_seq);
  bool WriteGroup(const std::vector<void*>& items);
  bool Reserve(size_t size, std::unique_lock<std::mutex>& lock);
  bool Fail();
  bool AppendUnflushed(JournalKind kind, const std::string& path, std::string_view payload);
  bool WriteCheckpoint(uint64_t seq);
  void CheckpointLoop();
  std::string_view Relative(std::string_view path) const;

  const std::string root_;
  const std::string dir_;
  const JournalOptions options_;
  CommitGroup group_;

  std::atomic<bool> failed_{false};
  std::mutex write_mutex_;  // the write position, sequence and segments
  std::vector<Segment> segments_;
  size_t current_ = 0;
  int64_t offset_ = 0;
  uint64_t next_seq_ = 1;
  uint64_t checkpoint_seq_ = 0;

  mutable std::mutex checkpoint_mutex_;  // one checkpoint at a time; the file below
  plat::File checkpoint_file_;
  uint64_t checkpoints_ = 0;

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool hurry_ = false;
  std::thread thread_;
};

// The process's journal of queue files, under data_dir (ends with '/') in
// data_dir + ".journal/" + name + "/"; the other programs' folders there
// count for done records. Call once at start, before any thread claims or
// publishes a file; logs what recovery did. Nothing (today's group flush
// stays) on a file system held in memory, or when the journal cannot be
// made (one log line).
// replay_note takes the process's notes after the checkpoint.
void StartQueueJournal(const std::string& data_dir, const std::string& name,
                       const JournalOptions& options = {},
                       const JournalNoteReplay& replay_note = {});
// A checkpoint of the process's journal, at an orderly stop after the last
// file was written: the next start replays nothing, so a file others
// consume after the stop (an operator, a test, the other program) is never
// written again. A crash or a power cut skips it.
void CheckpointQueueJournal();
// The journal StartQueueJournal opened, or null.
Journal* QueueJournal();
// While one lives, the calling thread is expected to publish a queue file
// through the process's journal soon (Journal::ExpectPublish): a client's
// message is being read. Nothing without a journal.
class ExpectedPublication {
 public:
  ExpectedPublication();
  ~ExpectedPublication();
  ExpectedPublication(const ExpectedPublication&) = delete;
  ExpectedPublication& operator=(const ExpectedPublication&) = delete;

 private:
  Journal* journal_;
};
// Done and Moved of the process's journal (nothing without one).
void JournalFileLeft(const std::string& path);
void JournalFileMoved(const std::string& from, const std::string& to);

}  // namespace common
