// Claiming, rewriting and deleting queue files that several threads and both
// programs scan (the gateway's Q/ tree and SMS-IN/, the relay's queues).
//
// A reader claims a file by opening it read-write with a one-writer lock
// (plat::Share::ShareRead): a second claimer, in this process or another,
// gets a sharing violation and moves on. Only the holder of the claim
// rewrites the file (in place, so the claim stays on the same inode) or
// deletes it (cut to 0 bytes, unlinked, then closed). Writers publish by
// rename (queue_file_writer.h), so a claimed file is always complete.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace common {

enum class ClaimResult {
  Claimed,  // out holds the file, locked against every other claimer
  Busy,     // another thread or program holds it: pass over it
  Gone,     // deleted (or replaced) meanwhile: pass over it
  Young,    // empty and changed within kYoungEmptyFileSeconds: a writer may
            // still be at work; pass over it and look again later
  Failed,   // could not be opened for another reason (errno tells)
  Refused,  // a symbolic link, not a regular file, or larger than the
            // cap (max_bytes): moved aside (MoveQueueFileAside), logged
};

// An empty file younger than this is left alone rather than claimed.
inline constexpr int64_t kYoungEmptyFileSeconds = 5;

// The largest queue file that is read. A message file holds at most a few
// tens of KB (8 KB of text, its keys and retry state); anything larger was
// not written by a writer of ours, and reading it whole would cost memory
// and hold up a stop request.
inline constexpr int64_t kMaxQueueFileBytes = 1024 * 1024;
// The cap of the mail queues (QUIBIN/, QUIBOUT/, QUIBACK/): a mail may be as
// large as the SMTP server takes (10 MB of text) plus its envelope lines and
// the headers the writers add, so the message cap would move real mail aside.
inline constexpr int64_t kMaxMailQueueFileBytes = 12 * 1024 * 1024;

// Claims the queue file at path. After taking the lock it checks that path
// still names the file it locked, so a file that another holder deleted
// between our open and our lock is reported Gone, never claimed. A symbolic
// link is never followed; it, anything but a regular file, and a file over
// max_bytes are moved aside and reported Refused. Does not block.
ClaimResult ClaimQueueFile(const std::string& path, plat::File& out,
                           int64_t max_bytes = kMaxQueueFileBytes);

// Moves a queue file that cannot be a message out of its queue's way: it is
// renamed (never copied, never followed if a link) to its name with the
// extension ".ERR" ("X.REQ" becomes "X.ERR"; "X-2.ERR" and on when that is
// taken), so nothing is lost and retention removes it in time. Logs one line
// with the reason under "QueueFile". The caller may hold the file's claim;
// it closes it afterwards. False (logged) when it could not be renamed.
bool MoveQueueFileAside(const std::string& path, const char* reason);

// Deletes a claimed file: unlinked while still locked, then closed; cut to
// 0 bytes only when the unlink failed (a 0-byte file is deleted by its next
// claimer, not sent again). True when it was unlinked. Not flushed: a delete
// lost at a power cut sends the message once more, it never loses one.
bool DeleteClaimedFile(plat::File& file);

// Removes a published file that nobody claims (a queue sidecar, a stored
// message, a file of a user's folder) and, once it is gone, appends its
// done record, so that recovery after a power cut does not bring it back.
// False when nothing was removed (errno set; ENOENT when already gone).
bool RemovePublishedFile(const std::string& path);

// Writes text at offset of a claimed file, ends the file there and flushes
// it; the claim (and the inode) stay. False on any write error.
bool RewriteClaimedFile(plat::File& file, int64_t offset, std::string_view text);

}  // namespace common
