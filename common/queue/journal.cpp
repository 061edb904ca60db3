// The journal of accepted messages: segments, group writes, checkpoints.
// See the header.
#include "common/queue/journal.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>

#include "common/queue/flush_together.h"
#include "common/queue/journal_record.h"
#include "common/queue/journal_recovery.h"
#include "common/strings/log.h"
#include "platform/thread.h"

namespace common {
namespace {

constexpr char kTag[] = "Journal";
constexpr int64_t kCheckpointFileBytes = 4096;
// Records of one pwritev: two parts each.
constexpr size_t kRecordsPerWrite = 32;
// Threads that flush files beside a group's segment: two groups flush at a
// time, each with a counter or two of its writers.
constexpr size_t kFlushHelpers = 3;

// What a writer hands to the group: its record and the files its record's
// flush must also cover, with their result.
struct Publication {
  JournalRecordHead head;
  const std::vector<std::string>* also_flush = nullptr;
  const std::vector<CounterFloor>* floors = nullptr;
  bool also_ok = true;
  int also_error = 0;
};

// The helpers that flush files beside a group's segment.
FlushTogether& FlushHelpers() {
  static FlushTogether* helpers = new FlushTogether(kFlushHelpers, "JournalFlush");  // never ends
  return *helpers;
}

}  // namespace

Journal::Journal(const std::string& root, const std::string& dir, const JournalOptions& options)
    : root_(root),
      dir_(dir),
      options_(options),
      group_(CommitGroup::ItemFlushStep([this](const std::vector<std::string>&,
                                               const std::vector<void*>& items) {
               return WriteGroup(items);
             }),
             options.max_flushes) {}

Journal::~Journal() {
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<Journal> Journal::Open(const std::string& root, const std::string& dir,
                                       const std::vector<std::string>& other_dirs,
                                       const JournalOptions& options, JournalRecovery& report,
                                       const JournalNoteReplay& replay_note) {
  report = JournalRecovery{};
  if (!plat::CreateDirectoryPath(dir)) {
    LogF(kTag, "Cannot create %s: %s", dir.c_str(), std::strerror(errno));
    return nullptr;
  }
  uint64_t last_seq = 0;
  report = ReplayJournal(root, dir, other_dirs, last_seq, replay_note);
  std::unique_ptr<Journal> journal(new Journal(root, dir, options));
  if (!journal->MakeReady(last_seq)) return nullptr;
  if (options.checkpoint_ms > 0) {
    Journal* self = journal.get();
    journal->thread_ = std::thread([self] { self->CheckpointLoop(); });
  }
  return journal;
}

bool Journal::MakeReady(uint64_t last_seq) {
  // Everything recovery found or wrote is durable in place once this flush
  // returns; only then may the checkpoint say so and the segments be reused.
  if (!plat::SyncFileSystems({root_})) {
    LogF(kTag, "Flush of %s failed: %s", root_.c_str(), std::strerror(errno));
    return false;
  }
  const std::string checkpoint_path = dir_ + "checkpoint";
  if (plat::FileSize(checkpoint_path) != kCheckpointFileBytes &&
      !plat::PreallocateFile(checkpoint_path, kCheckpointFileBytes,
                             plat::Preallocation::ZeroFill)) {
    LogF(kTag, "Cannot make %s: %s", checkpoint_path.c_str(), std::strerror(errno));
    return false;
  }
  if (plat::OpenFile(checkpoint_path, plat::Access::ReadWrite, plat::Share::ShareNone,
                     plat::Disposition::OpenExisting, checkpoint_file_) != plat::FileError::Ok) {
    LogF(kTag, "Cannot open %s: %s (another process uses this journal?)",
         checkpoint_path.c_str(), std::strerror(errno));
    return false;
  }
  if (!WriteCheckpoint(last_seq)) {
    LogF(kTag, "Cannot write %s: %s", checkpoint_path.c_str(), std::strerror(errno));
    return false;
  }
  checkpoint_seq_ = last_seq;
  next_seq_ = last_seq + 1;

  int count = options_.segments < 2 ? 2 : options_.segments;
  segments_.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "segment-%02d", i);
    std::string path = dir_ + name;
    if (plat::FileSize(path) != options_.segment_bytes &&
        !plat::PreallocateFile(path, options_.segment_bytes, options_.preallocation)) {
      LogF(kTag, "Cannot preallocate %s (%lld bytes): %s", path.c_str(),
           static_cast<long long>(options_.segment_bytes), std::strerror(errno));
      return false;
    }
    if (plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareNone,
                       plat::Disposition::OpenExisting,
                       segments_[static_cast<size_t>(i)].file) != plat::FileError::Ok) {
      LogF(kTag, "Cannot open %s: %s", path.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

std::string_view Journal::Relative(std::string_view path) const {
  if (path.size() <= root_.size() || path.compare(0, root_.size(), root_) != 0) return {};
  return path.substr(root_.size());
}

bool Journal::Covers(std::string_view path, size_t size) const {
  std::string_view relative = Relative(path);
  if (relative.empty() || relative.size() > kJournalMaxPath) return false;
  // Larger files (rare) take the file system's flush instead of a quarter of
  // a segment.
  return !failed_.load() && kJournalHeaderBytes + relative.size() + size <=
                                static_cast<uint64_t>(options_.segment_bytes) / 4;
}

bool Journal::Publish(const std::string& path, std::string_view bytes,
                      const std::vector<std::string>* also_flush,
                      const std::vector<CounterFloor>* floors) {
  const JournalFile file{path, bytes};
  return Publish(std::span<const JournalFile>(&file, 1), also_flush, floors);
}

bool Journal::Publish(std::span<const JournalFile> files,
                      const std::vector<std::string>* also_flush,
                      const std::vector<CounterFloor>* floors) {
  if (failed_.load()) {
    errno = EIO;
    return false;
  }
  std::vector<Publication> publications(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (!Covers(files[i].path, files[i].bytes.size()) ||
        !MakeJournalRecord(files[i].note ? JournalKind::Note : JournalKind::Published,
                           Relative(files[i].path), files[i].bytes, publications[i].head)) {
      errno = EINVAL;
      return false;
    }
  }
  if (publications.empty()) return true;
  // The counters ride on the first record: the group flushes each once.
  if (also_flush != nullptr && !also_flush->empty()) {
    publications[0].also_flush = also_flush;
    if (floors != nullptr && !floors->empty()) publications[0].floors = floors;
  }
  bool ok;
  if (publications.size() == 1) {
    ok = group_.Commit(std::string(), &publications[0]);
  } else {
    // One call joins all of them to the same group, in order.
    std::vector<void*> items;
    items.reserve(publications.size());
    for (Publication& publication : publications) items.push_back(&publication);
    ok = group_.CommitItems(items);
  }
  if (!ok) return false;
  if (!publications[0].also_ok) {
    errno = publications[0].also_error;
    return false;
  }
  return true;
}

bool Journal::Note(const std::string& path, std::string_view payload) {
  if (failed_.load()) {
    errno = EIO;
    return false;
  }
  Publication note;
  const std::string_view relative = Relative(path);
  if (relative.empty() || relative.size() > kJournalMaxPath ||
      kJournalHeaderBytes + relative.size() + payload.size() >
          static_cast<uint64_t>(options_.segment_bytes) / 4 ||
      !MakeJournalRecord(JournalKind::Note, relative, payload, note.head)) {
    errno = EINVAL;
    return false;
  }
  return group_.Commit(std::string(), &note);
}

void Journal::Done(const std::string& path) {
  AppendUnflushed(JournalKind::Done, path, {});
}

void Journal::Moved(const std::string& from, const std::string& to) {
  std::string_view target = Relative(to);
  if (target.empty()) {
    AppendUnflushed(JournalKind::Done, from, {});
  } else {
    AppendUnflushed(JournalKind::Moved, from, target);
  }
}

bool Journal::AppendUnflushed(JournalKind kind, const std::string& path,
                              std::string_view payload) {
  std::string_view relative = Relative(path);
  JournalRecordHead head;
  if (relative.empty() || !MakeJournalRecord(kind, relative, payload, head)) return false;
  if (failed_.load()) return false;
  std::unique_lock<std::mutex> lock(write_mutex_);
  if (!Reserve(head.size(), lock)) return Fail();
  SealJournalRecord(head, next_seq_);
  Segment& segment = segments_[current_];
  std::string_view parts[2] = {head.bytes, head.payload};
  if (!segment.file.WriteGatherAt(parts, 2, offset_)) return Fail();
  segment.max_seq = next_seq_++;
  offset_ += static_cast<int64_t>(head.size());
  return true;
}

// Called with write_mutex_ held: makes room for size bytes at offset_ in
// the current segment, moving to the next one when it is free (all its
// records checkpointed), else running a checkpoint first.
bool Journal::Reserve(size_t size, std::unique_lock<std::mutex>& lock) {
  const int64_t needed = static_cast<int64_t>(size);
  if (needed > options_.segment_bytes) {
    errno = EFBIG;
    return false;
  }
  while (offset_ + needed > options_.segment_bytes) {
    size_t next = (current_ + 1) % segments_.size();
    if (segments_[next].max_seq <= checkpoint_seq_) {
      current_ = next;
      offset_ = 0;
      segments_[next].max_seq = 0;
      continue;
    }
    // No free segment: the checkpoint thread fell behind. Wait for one here
    // (rare: a checkpoint runs when a segment is half full).
    lock.unlock();
    bool ok = Checkpoint();
    lock.lock();
    if (!ok) return false;
  }
  if (offset_ + needed > options_.segment_bytes / 2 && offset_ <= options_.segment_bytes / 2) {
    std::lock_guard<std::mutex> wake(wake_mutex_);
    hurry_ = true;
    wake_.notify_all();
  }
  return true;
}

bool Journal::WriteGroup(const std::vector<void*>& items) {
  if (failed_.load()) {
    errno = EIO;
    return false;
  }
  // The files the writers' records must cover, each once a group: a day
  // counter that every writer naming it gave floors for gets a record in
  // the group's write, any other file a flush beside the segment's.
  std::vector<const std::string*> others;
  std::vector<const std::string*> floored;
  auto has_floor = [](const Publication& publication, const std::string& path) {
    if (publication.floors == nullptr) return false;
    for (const CounterFloor& floor : *publication.floors) {
      if (floor.path == path) return true;
    }
    return false;
  };
  for (void* item : items) {
    const Publication& publication = *static_cast<const Publication*>(item);
    if (publication.also_flush == nullptr) continue;
    for (const std::string& path : *publication.also_flush) {
      bool seen = false;
      for (const std::string* other : others) seen = seen || *other == path;
      for (const std::string* other : floored) seen = seen || *other == path;
      if (seen) continue;
      const std::string_view relative = Relative(path);
      bool record = !relative.empty() && relative.size() <= kJournalMaxPath;
      for (void* each : items) {
        const Publication& p = *static_cast<const Publication*>(each);
        if (!record || p.also_flush == nullptr) continue;
        for (const std::string& named : *p.also_flush) {
          if (named == path && !has_floor(p, path)) record = false;
        }
      }
      (record ? floored : others).push_back(&path);
    }
  }
  std::vector<std::string> floor_payloads;
  std::vector<JournalRecordHead> floor_heads;
  floor_payloads.reserve(floored.size());
  floor_heads.reserve(floored.size());
  for (const std::string* path : floored) {
    std::vector<CounterFloor> floors;
    for (void* item : items) {
      const Publication& publication = *static_cast<const Publication*>(item);
      if (publication.floors == nullptr) continue;
      for (const CounterFloor& floor : *publication.floors) {
        if (floor.path == *path) floors.push_back(floor);
      }
    }
    floor_payloads.push_back(EncodeCounterFloors(*path, floors));
    floor_heads.emplace_back();
    if (!MakeJournalRecord(JournalKind::CounterFloor, Relative(*path), floor_payloads.back(),
                           floor_heads.back())) {
      errno = EINVAL;
      return Fail();
    }
  }
  std::vector<JournalRecordHead*> heads;
  heads.reserve(items.size() + floor_heads.size());
  for (void* item : items) heads.push_back(&static_cast<Publication*>(item)->head);
  for (JournalRecordHead& head : floor_heads) heads.push_back(&head);

  std::vector<size_t> touched;
  {
    std::unique_lock<std::mutex> lock(write_mutex_);
    std::string_view parts[2 * kRecordsPerWrite];
    size_t count = 0;
    int64_t start = offset_;
    auto write_out = [&]() {
      if (count == 0) return true;
      bool ok = segments_[current_].file.WriteGatherAt(parts, count, start);
      count = 0;
      return ok;
    };
    // Records are placed and written under one lock, so the journal never
    // has a gap before a record whose flush returned.
    for (JournalRecordHead* head : heads) {
      const int64_t size = static_cast<int64_t>(head->size());
      if ((offset_ + size > options_.segment_bytes || count == 2 * kRecordsPerWrite) &&
          !write_out()) {
        return Fail();
      }
      if (!Reserve(head->size(), lock)) return Fail();
      if (count == 0) start = offset_;
      SealJournalRecord(*head, next_seq_);
      segments_[current_].max_seq = next_seq_++;
      parts[count++] = head->bytes;
      parts[count++] = head->payload;
      offset_ += size;
      if (touched.empty() || touched.back() != current_) touched.push_back(current_);
    }
    if (!write_out()) return Fail();
  }
  // Segments are never closed while the journal lives, so their descriptors
  // stay valid without the lock; fdatasync also waits for the pages an
  // earlier group of the same segment still has in flight. The other files
  // are flushed at the same time.
  std::vector<int> errors(touched.size() + others.size(), 0);
  FlushHelpers().Run(errors.size(), [&](size_t task) {
    const bool ok = task < touched.size() ? segments_[touched[task]].file.Sync()
                                          : plat::SyncFileData(*others[task - touched.size()]);
    errors[task] = ok ? 0 : (errno != 0 ? errno : EIO);
  });
  for (size_t task = 0; task < touched.size(); ++task) {
    if (errors[task] != 0) {
      errno = errors[task];
      return Fail();
    }
  }
  for (void* item : items) {
    Publication& publication = *static_cast<Publication*>(item);
    if (publication.also_flush == nullptr) continue;
    for (const std::string& path : *publication.also_flush) {
      for (size_t i = 0; i < others.size(); ++i) {
        const int error = errors[touched.size() + i];
        if (*others[i] == path && error != 0) {
          publication.also_ok = false;
          publication.also_error = error;
        }
      }
    }
  }
  return true;
}

bool Journal::Fail() {
  // A record that may be missing in the middle of a segment would end its
  // replay there, before later records: no record is written after it.
  int error = errno;
  if (!failed_.exchange(true)) {
    LogF(kTag, "Write to the journal failed (%s): queue files flush the file system from now on",
         std::strerror(error));
  }
  errno = error;
  return false;
}

bool Journal::WriteCheckpoint(uint64_t seq) {
  std::string slot = EncodeJournalCheckpoint(seq);
  int64_t at = static_cast<int64_t>((checkpoints_ % 2) * kJournalCheckpointSlotSpacing);
  if (!checkpoint_file_.WriteAt(slot.data(), slot.size(), at) || !checkpoint_file_.Sync()) {
    return false;
  }
  ++checkpoints_;
  return true;
}

bool Journal::Checkpoint() {
  std::lock_guard<std::mutex> serial(checkpoint_mutex_);
  uint64_t covered;
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    covered = next_seq_ - 1;
    if (covered <= checkpoint_seq_) return true;
  }
  // Every record up to covered was written after its file was placed (or
  // after its file left), so this flush makes all of them durable in place.
  if (!plat::SyncFileSystems({root_})) {
    LogF(kTag, "Checkpoint flush of %s failed: %s", root_.c_str(), std::strerror(errno));
    return false;
  }
  if (!WriteCheckpoint(covered)) {
    LogF(kTag, "Checkpoint write failed: %s", std::strerror(errno));
    return false;
  }
  std::lock_guard<std::mutex> lock(write_mutex_);
  checkpoint_seq_ = covered;
  return true;
}

uint64_t Journal::checkpoints() const {
  std::lock_guard<std::mutex> lock(checkpoint_mutex_);
  return checkpoints_;
}

void Journal::CheckpointLoop() {
  plat::SetCurrentThreadName("JournalCheckpt");
  std::unique_lock<std::mutex> lock(wake_mutex_);
  for (;;) {
    wake_.wait_for(lock, std::chrono::milliseconds(options_.checkpoint_ms),
                   [&] { return stop_ || hurry_; });
    if (stop_) return;
    hurry_ = false;
    lock.unlock();
    Checkpoint();
    lock.lock();
  }
}

// ---------------------------------------------------------------- process-wide

namespace {

std::unique_ptr<Journal>& TheJournal() {
  static std::unique_ptr<Journal>* journal = new std::unique_ptr<Journal>;
  return *journal;
}

}  // namespace

void StartQueueJournal(const std::string& data_dir, const std::string& name,
                       const JournalOptions& options, const JournalNoteReplay& replay_note) {
  if (TheJournal() || data_dir.empty()) return;
  // Benchmarks and the power-cut test compare with the group flush alone.
  const char* off = std::getenv("ZINT_QUEUE_JOURNAL");
  if (off != nullptr && std::strcmp(off, "off") == 0) return;
  if (plat::OnMemoryFileSystem(data_dir)) return;  // nothing to make durable
  const std::string folder = data_dir + ".journal/";
  std::vector<std::string> others;
  std::vector<plat::DirEntry> entries;
  if (plat::ScanDirectory(folder, "*", entries)) {
    for (const plat::DirEntry& entry : entries) {
      if (entry.is_dir && entry.name != name) others.push_back(folder + entry.name + "/");
    }
  }
  JournalRecovery report;
  std::unique_ptr<Journal> journal =
      Journal::Open(data_dir, folder + name + "/", others, options, report, replay_note);
  if (!journal) {
    LogF(kTag, "No journal: every group of queue files flushes the file system");
    return;
  }
  if (report.records > 0) {
    LogF(kTag,
         "Recovery: %llu records after the checkpoint, %llu files complete, %llu consumed, "
         "%llu written again, %llu could not be written",
         static_cast<unsigned long long>(report.records),
         static_cast<unsigned long long>(report.present),
         static_cast<unsigned long long>(report.consumed),
         static_cast<unsigned long long>(report.recovered),
         static_cast<unsigned long long>(report.failed));
  }
  if (report.notes > 0) {
    LogF(kTag, "Recovery: %llu notes handed back", static_cast<unsigned long long>(report.notes));
  }
  if (report.counters > 0) {
    LogF(kTag, "Recovery: %llu day counters checked against their journaled counts",
         static_cast<unsigned long long>(report.counters));
  }
  TheJournal() = std::move(journal);
}

void CheckpointQueueJournal() {
  if (Journal* journal = QueueJournal()) journal->Checkpoint();
}

Journal* QueueJournal() { return TheJournal().get(); }

ExpectedPublication::ExpectedPublication() : journal_(QueueJournal()) {
  if (journal_ != nullptr) journal_->ExpectPublish();
}

ExpectedPublication::~ExpectedPublication() {
  if (journal_ != nullptr) journal_->WithdrawPublish();
}

void JournalFileLeft(const std::string& path) {
  if (Journal* journal = QueueJournal()) journal->Done(path);
}

void JournalFileMoved(const std::string& from, const std::string& to) {
  if (Journal* journal = QueueJournal()) journal->Moved(from, to);
}

}  // namespace common
