// Bulk jobs: one or a few message bodies for a long list of recipients,
// expanded into ordinary queue files by three ThreadProcessBulkQ threads.
//
// A job is a directory under the bulk root (GetBulkQueueDirectory, BULKQ/)
// that the web submission server writes:
//   M1.REQ, M2.REQ ...        bodies: a queue file's text without its
//                             recipient lines; the first missing number ends
//                             the list (at most 99)
//   R*.BLK                    recipient lists, one line each:
//                             "<file name template>=<number>[;<route>]"; the
//                             template's "@@CTR@@" becomes the body number
//   QDelay-yyyymmddhhmm.FLG   optional: not before that local minute
//   BUILD.LCK                 held (plat::LockFile) by the writer from before
//                             its first R*.BLK until the job is complete: a
//                             job whose BUILD.LCK is held is not touched
//   LOCK.LCK                  held by the bulk thread expanding the job
// Each list is expanded into a new output queue Q/####hhhh/ (the low 16 bits
// of a unique id): one file per recipient and body, published by rename and
// never over an existing file, holding the body (ended with CR LF),
// "PhoneNumber=" and, with a route, "SMSCRoute=". The connection threads
// claim the files from there. After each list the thread waits while the
// output queue holds half of MaxQDirEntries (at least 2) *.REQ files or more.
// A list is deleted once expanded (by its claimer, under its lock), a
// finished job with everything in it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/thread.h"

namespace gw {

// Thread procedure; main starts three. Once a second, until the program
// stops, every job of the bulk root that holds a recipient list.
void ThreadProcessBulkQ();

// ---- Pieces (exposed for tests) -------------------------------------------

enum class BulkJobResult {
  Idle,      // no recipient list: nothing to do
  Waiting,   // its QDelay minute lies ahead
  Busy,      // being written (BUILD.LCK held) or expanded by another thread
  Kept,      // expanded as far as possible; lists remain for a later scan
  Finished,  // done and deleted
};

// One scan of the bulk root at the local time now.
void ScanBulkQueue(const plat::LocalTime& now);
// One job directory (ending with '/') at the local time now. May block while
// pacing, until the output queue drains or the program stops.
BulkJobResult ProcessBulkJob(const std::string& job, const plat::LocalTime& now);

// One recipient line of a list.
struct BulkRecipient {
  std::string name_template;  // file name; "@@CTR@@" stands for the body number
  std::string phone_number;
  std::string route;          // SMSCRoute, may be empty
};
// Splits a line at its first "=" (blanks after it skipped) and the rest at
// its first ";". False for a line without "=" or whose template would not be
// a plain file name in the output queue (empty, a path separator, "..").
bool ParseBulkLine(std::string_view line, BulkRecipient& out);
// The file name for body number k; empty when the result is not a plain
// file name.
std::string BulkFileName(std::string_view name_template, unsigned k);
// The queue file text: body (with CR LF added when it does not end a line),
// "PhoneNumber=<number>" and, with a route, "SMSCRoute=<route>" lines.
std::string BulkFileText(std::string_view body, const BulkRecipient& recipient);

}  // namespace gw
