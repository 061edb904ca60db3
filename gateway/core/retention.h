// Log and data retention, run by the supervisor loop on its first turn and
// whenever the local hour changes.
//
// Deletes daily message logs (SMS-, SMSIN-, SMSOUT-, SMSWEB-yyyymmdd.LOG in
// the log directory and in each account's directory) older than
// LogRetainDays; SMPP server session flags (SMPPDATA/ActiveUsers/*.FLG) whose
// holder is gone; SMPP server data under SMPPDATA and MessageIDTrackingDir
// older than SMPPDataRetainDays; retrieved-MMS markers MMSINQ/*.D2? of the
// same age; failed queue copies (*.ERR) older than ErrorQRetainDays and lock
// files (*.LCK) older than a day in the queue tree; temporaries of queue
// file writes that never completed (older than a day) in the queue, SMS-IN,
// bulk and user queue trees. A lock file is removed only while nobody holds
// it, and no walk follows a symbolic link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/runtime/log_retention.h"

namespace gw {

// LogRetainDays (0 or empty: 90) applied to the log directory and to every
// account directory under the users directory.
void PurgeLogFiles();
// Deletes the daily message logs (SMS-, SMSIN-, SMSOUT-, SMSWEB-yyyymmdd.LOG)
// of directory that are more than days old (by the date in their names).
// Other names are left alone. Returns the number deleted.
uint32_t DeleteOldLogFiles(const std::string& directory, uint32_t days);
// The whole data pass, in order: session flags, SMPPDATA and
// MessageIDTrackingDir, MMSINQ markers, *.ERR, *.LCK, stale temporaries.
void PurgeDataFiles();
// Recurses into every subdirectory, then deletes each file matching pattern
// (any case; "*" when empty) last modified before limit (seconds since the
// epoch), taking its lock first so a file someone holds stays. With the
// pattern empty, "*" or "*.*" the emptied directory itself is removed too.
// Returns the number of files deleted.
uint32_t DeleteFilesOlderThan(const std::string& directory, std::string_view pattern,
                              int64_t limit);

using common::LogFileAgeDays;

}  // namespace gw
