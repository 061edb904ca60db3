// Writing queue message files: publication by rename.
#include "common/queue/queue_file_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "common/queue/commit_group.h"
#include "common/queue/journal.h"
#include "common/queue/quota_files.h"

namespace common {
namespace {

std::atomic<void (*)()> g_published_hook{nullptr};

}  // namespace

void SetQueueFilePublishedHook(void (*hook)()) {
  g_published_hook.store(hook, std::memory_order_release);
}

namespace {

// The directories of counter files a file system flush must cover besides
// the queue files' own.
void AddCounterDirectories(const std::vector<std::string>& counters,
                           std::vector<std::string>& dirs) {
  for (const std::string& path : counters) {
    std::string dir = path.substr(0, path.rfind('/') + 1);
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
  }
}

plat::FileError Publish(const std::string& dir, const std::string& name, std::string_view text,
                        CommitGroup& group, bool skip_memory_file_systems, bool use_journal) {
  plat::UnflushedFile file;
  plat::FileError result = plat::PublishFileUnflushed(dir, name, text, file);
  if (result != plat::FileError::Ok) return result;
  // A data directory on tmpfs has no stable storage to reach: its flush
  // would cost a group wait and four calls per message for nothing.
  if (skip_memory_file_systems && file.OnMemoryFileSystem()) {
    file.Discard();
    return plat::FileError::Ok;
  }
  // The account counters the request charged before (a ChargeFlushes scope
  // on this thread) become durable in the same flush as the file, so the
  // request waits for one flush.
  ChargeFlushes* charges = ChargeFlushes::Current();
  const size_t counters = charges != nullptr ? charges->unflushed().size() : 0;
  // The journal's record makes the file durable at the cost of a small data
  // flush; a file it does not take (outside the data directory, too large,
  // or the journal failed) is flushed with its file system as before.
  Journal* journal = use_journal ? QueueJournal() : nullptr;
  if (journal != nullptr && journal->Covers(file.path(), text.size())) {
    if (journal->Publish(file.path(), text, counters > 0 ? &charges->unflushed() : nullptr,
                         counters > 0 ? &charges->floors() : nullptr)) {
      file.Discard();
      if (counters > 0) charges->Covered(counters);
      return plat::FileError::Ok;
    }
  }
  std::vector<std::string> dirs{dir};
  if (counters > 0) AddCounterDirectories(charges->unflushed(), dirs);
  if (group.Commit(dirs) && file.Settle()) {
    if (counters > 0) charges->Covered(counters);
    return plat::FileError::Ok;
  }

  // The caller reports a failure, so the file must not be sent either: take
  // it back unless a reader already holds it (then it may go out once more
  // than asked, never lost).
  int error = errno;
  file.Discard();
  plat::File claim;
  if (plat::OpenFile(file.path(), plat::Access::ReadWrite, plat::Share::ShareNone,
                     plat::Disposition::OpenExistingNoFollow, claim) == plat::FileError::Ok) {
    plat::RemoveFile(file.path());
  }
  claim.Close();
  errno = error;
  return error == ENOSPC || error == EDQUOT ? plat::FileError::NoSpace : plat::FileError::Other;
}

}  // namespace

plat::FileError PublishCommitted(const std::string& dir, const std::string& name,
                                 std::string_view text) {
  return Publish(dir, name, text, QueueCommitGroup(), true, true);
}

plat::FileError PublishCommitted(const std::string& dir, const std::string& name,
                                 std::string_view text, CommitGroup& group) {
  return Publish(dir, name, text, group, false, false);
}

plat::FileError PublishQueueFile(const std::string& dir, const std::string& name,
                                 std::string_view text) {
  plat::FileError result = PublishCommitted(dir, name, text);
  if (result == plat::FileError::NotFound && plat::CreateDirectoryPath(dir)) {
    // The directory was missing, or a scanner removed it as stale just now.
    result = PublishCommitted(dir, name, text);
  }
  if (result == plat::FileError::Ok) {
    if (void (*hook)() = g_published_hook.load(std::memory_order_acquire)) hook();
  }
  return result;
}

bool PublishNewQueueFile(const std::string& dir, std::string_view text,
                         const std::function<std::string()>& next_name, std::string& path,
                         int max_attempts) {
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    std::string name = next_name();
    plat::FileError result = PublishQueueFile(dir, name, text);
    if (result == plat::FileError::Ok) {
      path = dir + name;
      return true;
    }
    if (result != plat::FileError::Exists) return false;
  }
  return false;
}

QueueFileBatch::QueueFileBatch() : QueueFileBatch(QueueJournal()) {}

QueueFileBatch::QueueFileBatch(Journal* journal) : journal_(journal) {}

plat::FileError QueueFileBatch::Place(const std::string& dir, const std::string& name,
                                      std::string_view text) {
  plat::UnflushedFile file;
  plat::FileError result = plat::PublishFileUnflushed(dir, name, text, file);
  if (result == plat::FileError::NotFound && plat::CreateDirectoryPath(dir)) {
    result = plat::PublishFileUnflushed(dir, name, text, file);
  }
  if (result != plat::FileError::Ok) return result;
  ++placed_;
  if (OnMemoryFileSystem(dir, file)) {
    file.Discard();
  } else {
    AddDirectory(dir);
    Placed placed{std::move(file), std::string()};
    // The journal's record is written at Commit, from the text kept here. A
    // file the journal does not take leaves the whole batch to the file
    // systems' flush, which covers every file at once.
    if (!flush_file_systems_ && journal_ != nullptr &&
        journal_->Covers(placed.file.path(), text.size())) {
      placed.text.assign(text);
    } else {
      flush_file_systems_ = true;
    }
    files_.push_back(std::move(placed));
  }
  if (void (*hook)() = g_published_hook.load(std::memory_order_acquire)) hook();
  return result;
}

bool QueueFileBatch::PlaceNew(const std::string& dir, std::string_view text,
                              const std::function<std::string()>& next_name, std::string& path,
                              int max_attempts) {
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    std::string name = next_name();
    plat::FileError result = Place(dir, name, text);
    if (result == plat::FileError::Ok) {
      path = dir + name;
      return true;
    }
    if (result != plat::FileError::Exists) return false;
  }
  return false;
}

bool QueueFileBatch::OnMemoryFileSystem(const std::string& dir, const plat::UnflushedFile& file) {
  for (const auto& [known, memory] : memory_dirs_) {
    if (known == dir) return memory;
  }
  const bool memory = file.OnMemoryFileSystem();
  memory_dirs_.emplace_back(dir, memory);
  return memory;
}

void QueueFileBatch::AddDirectory(const std::string& dir) {
  if (std::find(dirs_.begin(), dirs_.end(), dir) == dirs_.end()) dirs_.push_back(dir);
}

void QueueFileBatch::Cover(const std::string& dir) {
  AddDirectory(dir);
  flush_file_systems_ = true;
}

bool QueueFileBatch::Note(std::string_view name, std::string payload) {
  if (journal_ == nullptr || journal_->failed()) return false;
  std::string path = journal_->root() + std::string(name);
  if (!journal_->Covers(path, payload.size())) return false;
  notes_.emplace_back(std::move(path), std::move(payload));
  return true;
}

bool QueueFileBatch::Commit() {
  const bool through_journal = !flush_file_systems_ && (!files_.empty() || !notes_.empty()) &&
                               journal_ != nullptr && !journal_->failed();
  // A publication the journal could not complete (its write or flush
  // failed, or a counter's flush) falls back to the file systems' flush, as
  // a single file does.
  notes_journaled_ = false;
  const bool ok = (through_journal && CommitThroughJournal()) || CommitFileSystems();
  const int error = errno;
  notes_.clear();
  files_.clear();
  dirs_.clear();
  flush_file_systems_ = false;
  errno = error;
  return ok;
}

bool QueueFileBatch::Withdraw(const std::string& dir, const std::string& name) {
  const std::string path = dir + name;
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (it->file.path() != path) continue;
    // Not committed, so no record of it exists: forgotten here, it gets none.
    it->file.Discard();
    files_.erase(it);
    break;
  }
  return plat::RemoveFile(path);
}

bool QueueFileBatch::CommitThroughJournal() {
  // The counters the request charged meanwhile (a ChargeFlushes scope on
  // this thread) are flushed in the records' group flush: one wait for both.
  ChargeFlushes* charges = ChargeFlushes::Current();
  const size_t counters = charges != nullptr ? charges->unflushed().size() : 0;
  std::vector<JournalFile> records;
  records.reserve(files_.size() + notes_.size());
  for (const Placed& placed : files_) records.push_back({placed.file.path(), placed.text});
  for (const auto& [path, payload] : notes_) records.push_back({path, payload, true});
  if (!journal_->Publish(records, counters > 0 ? &charges->unflushed() : nullptr,
                         counters > 0 ? &charges->floors() : nullptr)) {
    return false;
  }
  notes_journaled_ = !notes_.empty();
  if (counters > 0) charges->Covered(counters);
  // The files themselves reach the disk with the journal's next checkpoint.
  for (Placed& placed : files_) placed.file.Discard();
  return true;
}

bool QueueFileBatch::CommitFileSystems() {
  bool ok = true;
  int error = 0;
  // The counters the request charged meanwhile are flushed with the batch's
  // files: one wait for both.
  ChargeFlushes* charges = ChargeFlushes::Current();
  const size_t counters = charges != nullptr && !dirs_.empty() ? charges->unflushed().size() : 0;
  if (counters > 0) AddCounterDirectories(charges->unflushed(), dirs_);
  if (!dirs_.empty()) {
    ok = QueueCommitGroup().Commit(dirs_);
    error = errno;
    if (ok && counters > 0) charges->Covered(counters);
  }
  for (Placed& placed : files_) {
    if (ok) {
      if (!placed.file.Settle()) {
        ok = false;
        error = errno;
      }
    } else {
      placed.file.Discard();
    }
  }
  errno = error;
  return ok;
}

}  // namespace common
