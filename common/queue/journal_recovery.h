// The replay of the journal at start (common/queue/journal.h): reads the
// checkpoint and the segments of dir, brings back the files of root that a
// power cut lost, and counts what it found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/queue/journal.h"

namespace common {

// Replays the records of dir after its checkpoint; the done and moved
// records of other_dirs after theirs apply too. Files written again are
// placed without a flush (the caller flushes the file system once).
// last_seq receives the highest sequence number seen in dir (or its
// checkpoint), so that new records are numbered after every old one.
// Notes go to replay_note (when given) in order.
JournalRecovery ReplayJournal(const std::string& root, const std::string& dir,
                              const std::vector<std::string>& other_dirs, uint64_t& last_seq,
                              const JournalNoteReplay& replay_note = {});

}  // namespace common
