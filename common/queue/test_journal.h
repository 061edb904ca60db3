// Test support: the process's journal of queue files (common::QueueJournal)
// under one scratch data root for the whole test program, and the replay
// that a start after a power cut would run over it. A consumer's test
// publishes its fixture files through the journal, lets the consumer take
// them away, then asks whether recovery would bring them back. Only tests
// use it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/queue/journal.h"
#include "common/queue/journal_recovery.h"
#include "platform/file.h"

namespace common::test {

// The data root of the process journal (ends with '/'), made at the first
// call under the temporary directory, or under the working directory when
// that one is held in memory (no journal is made there); removed at exit.
// The journal takes no checkpoint of its own. "" when no journal could be
// made: the caller skips.
inline const std::string& JournalRoot() {
  struct Root {
    std::string path;
    Root() {
      std::filesystem::path base = std::filesystem::temp_directory_path();
      if (plat::OnMemoryFileSystem(base.string() + "/")) base = std::filesystem::current_path();
      path = (base / ("zint-journal-" + std::to_string(getpid()))).string() + "/";
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
      std::filesystem::create_directories(path, ec);
      JournalOptions options;
      options.segment_bytes = int64_t{4} << 20;
      options.checkpoint_ms = 0;
      StartQueueJournal(path, "test", options);
      if (QueueJournal() == nullptr || QueueJournal()->root() != path) path.clear();
    }
    ~Root() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };
  static Root root;
  return root.path;
}

// Places text at path (under JournalRoot, directories made) as the
// programs' writers do, and journals it. False when it could not.
inline bool PublishJournaled(const std::string& path, std::string_view text) {
  const size_t slash = path.rfind('/');
  const std::string dir = path.substr(0, slash + 1);
  plat::CreateDirectoryPath(dir);
  plat::UnflushedFile file;
  if (plat::PublishFileUnflushed(dir, path.substr(slash + 1), text, file) != plat::FileError::Ok) {
    return false;
  }
  return QueueJournal() != nullptr && QueueJournal()->Publish(path, text);
}

// What recovery does with the records since the last checkpoint, as at a
// start after a power cut: files lost without a done or moved record are
// written again. A test calls CheckpointQueueJournal first, so that only
// its own records count.
inline JournalRecovery ReplayAfterPowerCut() {
  uint64_t last_seq = 0;
  return ReplayJournal(JournalRoot(), JournalRoot() + ".journal/test/", {}, last_seq);
}

}  // namespace common::test
