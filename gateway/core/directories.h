// Queue and data directories: every directory the gateway writes queue or
// data files into is named here. Each path ends with '/'.
//
// Layout under the program data directory unless configured in [ORVIK]:
//   Q/ (QDir)                      outbound queue root; written by the web and
//                                  SMPP servers and the relay (MMSQ__*),
//                                  claimed by the connection threads
//   Q/DELAYQ/yyyymmdd/hhmm/        delayed messages (the delay queue releases)
//   Q/RT_-_<route>_-_/             per-route sub-queues (UseRouteQueues)
//   Q/<sub-queue>/###hhhh/         batches of a very large queue
//   MMS-IN/ (MMSDir), BULKQ/ (BulkQDir), QUIBDATA/ ([QUIB] DataDir)
//   SMS-IN/ (SmsInDir) and SMS-IN/hhhhhhhh/ batches, received messages
//   USERS/ (UsersDir) and USERS/<account>/, an account's queue <...>/Q/
// Only the delay directories and the three defaults MMS-IN, BULKQ and
// QUIBDATA are created here; the others appear when the first file is
// created in them (CreatePrefixedUniqueFile creates the path).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gw {

// A local send time; year 0 means none.
struct SendTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// The queue root (QDir or "Q/").
std::string GetQueueRootDirectory();

// The directory for a new outbound queue file:
// - a send time later than now (to the minute) puts it under
//   DELAYQ/<yyyymmdd>/<hhmm>/, created here; if that fails, the live queue;
// - a route (only with UseRouteQueues) adds RT_-_<route>_-_ and a sub-queue
//   (an account, or a prefix such as the relay's MMSQ__ directories) adds
//   its name, with ":", "/" and "\" turned into "-" in both;
// - a sequence number of at least MaxQDirEntries, while the outbound queue
//   gauge exceeds MaxQDirEntries, adds the batch "###%04X" of
//   sequence / MaxQDirEntries.
std::string GetQueueDirectory(std::string_view route = {}, std::string_view sub_queue = {},
                              uint32_t sequence = 0, const SendTime* send_time = nullptr);

std::string GetMmsInDirectory();      // created when the default is used
std::string GetBulkQueueDirectory();  // created when the default is used
std::string GetQuibDataDirectory();   // created when the default is used
std::string GetSmsInDirectory();
// SMS-IN, or a batch "%08X/" under it while the inbound gauges together
// exceed MaxQDirEntries and EnableBulkSmsIn (default "Yes") is on: the batch
// number starts at the current time in seconds and goes up by one after
// every MaxQDirEntries files.
std::string GetSmsInBatchDirectory();
// The users directory; with an account, that account's directory. An
// account name is one path level: "/" and "\" become "-", and a name of
// dots only is refused as a level (its dots become "-").
std::string GetUsersDirectory(std::string_view account = {});
// UsersQDir + account, or the account's directory; then "Q/".
std::string GetUserQueueDirectory(std::string_view account);
// GetUserQueueDirectory plus a batch "%08X/" by the rule above (own counter)
// when EnableBulkSmsIn is set (an empty value counts as off here).
std::string GetUserQueueBatchDirectory(std::string_view account);

}  // namespace gw
