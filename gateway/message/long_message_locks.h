// Long-message locks: the segments of one long message ("SAR-..." queue
// files) must all leave through the same connection, or the handset cannot
// join them. A lock file per message, beside its segments, records which
// connection has claimed it; it is deleted by the supervisor loop once no
// segment of the message has been in the queue for two minutes.
//
// Files: <queue dir>/<group key>.LCK, written and deleted only by the
// gateway's connection threads and supervisor loop (the relay writes
// segments but takes no locks). Content: empty (new), "Pending:" and a
// connection name and a NUL (claimed, nothing sent yet; another connection
// may take the claim over), or a connection name and a NUL (a segment has
// been sent or failed for good through it: only that connection may send
// the others).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gw {

// A lock held by a connection thread while it sends one segment.
struct SarLock {
  std::string path;  // the lock file; empty when no lock applies
  bool held() const { return !path.empty(); }
};

// The group key of a segment file name: the name up to its last "-" (which
// leaves out the part number and the extension), so all segments of one
// message share it and messages whose identifying texts hold "-" still get
// keys of their own. Empty when the name does not begin with "SAR-" (any
// case) or has fewer than two "-" after that prefix.
std::string SarGroupKey(std::string_view file_name);

// True when this connection may send the segment file_name in queue_dir
// (a directory path ending with '/'); lock is then held until
// ReleaseSARLock (or stays empty when no lock applies: not a segment, or
// [ORVIK] DisableLongMessageSMSCCheck). A pending claim of a connection that
// is not sending at this moment is taken over; a claim whose connection has
// handled a segment is kept. Threads of one process serialise on one lock;
// only the gateway takes these locks. Does not block on other threads'
// sending.
bool LockSARSegments(std::string_view file_name, const std::string& queue_dir,
                     std::string_view connection, SarLock& lock);

// Ends the send of a segment. still_pending is true when the segment stays
// queued for a retry; otherwise (sent, or failed for good) the lock file is
// made to name this connection for good. The lock file is then listed for
// deferred deletion. Does nothing for an empty lock.
void ReleaseSARLock(std::string_view connection, bool still_pending, SarLock& lock);

// Lists a lock file for deletion (again: its time is renewed).
void AddDeferredDelete(const std::string& lock_path);

// Deletes listed lock files whose message has no segment (*.REQ) left in
// its directory and that were listed or renewed at least 120001 ms ago (all
// listed ones with all = true, at shutdown); a lock whose segments are back
// in the queue or that a thread holds is renewed instead. The supervisor
// loop calls it once a second. now_tick is for tests (0: the tick count).
void ProcessDeferredDeletes(bool all, uint32_t now_tick = 0);

// Number of listed lock files (for tests and status).
size_t DeferredDeleteCount();

}  // namespace gw
