// Joining the segments of long messages that the gateway drops, one
// [SMS] .REQ file a received segment, into account queues. A segment waits
// as SAR-<sender>-<REF>-<count>-<number>.REQ beside the queue's other files
// until its set is complete (or 30 minutes passed), then the set becomes one
// new [SMS] .req in the same directory, or, for an MMS notification pushed to
// port 2948 from a modem or link, one [SMS-IN] .in in the gateway's SMS-IN
// directory for its inbound processing. SCAN.FLG in each directory holds the
// time of the previous scan that found new files.
//
// Two modes: the background thread completes only MMS-notification pushes
// and looks only at what arrived since its last scan; the POP3 server, at a
// login, completes every message and looks at every waiting set. Passes of
// both may run on one directory at once: every file is claimed
// (common::ClaimQueueFile) before it is read, moved or deleted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace relay {

// The lines of a segment file's [SMS] section (up to the next "[" line) by
// lower-case key; the first line of a key counts.
using SmsFields = std::map<std::string, std::string>;
SmsFields ReadSegmentFields(std::string_view content);

// One pass over dir (ending with "/"). now_epoch_seconds 0 means now.
void RecombineSARMessages(const std::string& dir, bool all_messages,
                          int64_t now_epoch_seconds = 0);
// The pass on dir, then on each subdirectory whose name does not begin
// with ".", recursively (symbolic links are not followed).
void RecombineSARMessagesInTree(const std::string& dir, bool all_messages,
                                int64_t now_epoch_seconds = 0);
// Every 5 s, the tree of each account's queue whose mailbox flag (the one
// that admits it to POP3) is set, MMS-notification pushes only; until the
// stop flag.
void ThreadRecombineSARMessages();

}  // namespace relay
