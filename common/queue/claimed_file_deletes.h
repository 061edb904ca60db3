// Deleting many claimed queue files at once, spread over a few threads.
//
// Each delete is DeleteClaimedFile (queue_file_claim.h): unlinked by the
// holder of its claim, then closed. Freeing a file's blocks at the close can
// wait on the disk (a file system mounted with online discard sends the
// device a discard for each file and waits for it), so one thread deleting a
// batch in turn pays every wait one after the other. Here the claims of a
// batch are shared out to the caller and a small pool of helper threads
// (started on first use, kept for the life of the process) so those waits
// overlap. A claim moves to whichever thread deletes the file: the file is
// still deleted only by its claim's holder. Nothing is flushed: a delete
// lost at a power cut leaves the file queued, to be sent again.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/file.h"

namespace common {

// Deletes every open (claimed) file of files and closes it; files that are
// not open are skipped. Returns the number unlinked. Blocks until every
// file is done; the caller deletes files itself meanwhile, so the call
// never waits for an idle pool. Thread-safe; no lock may be held that a
// delete needs.
size_t DeleteClaimedFiles(std::vector<plat::File>& files);

// Helper threads of the pool (besides the calling thread).
inline constexpr size_t kDeleteHelperThreads = 4;

}  // namespace common
