// Bulk jobs: expansion of recipient lists into queue files.
#include "gateway/batch/bulk_queue.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/files/directory_tree.h"
#include "common/queue/queue_file_writer.h"
#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/process_state.h"
#include "gateway/core/settings.h"
#include "gateway/core/statistics.h"
#include "gateway/core/thread_registry.h"
#include "gateway/core/unique_id.h"
#include "platform/file.h"
#include "platform/lock_file.h"

namespace gw {
namespace {

constexpr const char* kTag = "ThreadProcessBulkQ";
// Body numbers run from M1 to M99, so a job carries at most 99 bodies and each recipient at most
// 99 files.
constexpr unsigned kMaxBodies = 99;
// Each round rescans the R*.BLK files, so lists that appear during expansion are picked up, but
// one claim makes no more than 20 passes.
constexpr int kMaxRounds = 20;
// Only 65536 four-hex-digit names exist, so the search for a free output queue gives up after 100
// tries.
constexpr int kMaxOutputAttempts = 100;
constexpr uint32_t kScanIntervalMs = 1000;
constexpr uint32_t kPaceSleepMs = 1000;
constexpr std::string_view kCounterPlaceholder = "@@CTR@@";
constexpr std::string_view kDelayPrefix = "QDelay-";
constexpr size_t kDelayDigits = 12;

struct Body {
  unsigned number;
  std::string text;
};

// The local minute as twelve digits yyyymmddhhmm.
std::string MinuteDigits(const plat::LocalTime& t) {
  // Fixed-width fields keep the text at twelve digits, so string order equals time order; for
  // example, 2030-05-10 10:29 becomes "203005101029".
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  return text;
}

// The names of the job's files (not directories) that match pattern, sorted.
std::vector<std::string> JobFiles(const std::string& job, std::string_view pattern) {
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(job, pattern, entries);
  std::vector<std::string> names;
  for (const plat::DirEntry& e : entries) {
    if (!e.is_dir) names.push_back(e.name);
  }
  // Sorting makes lists expand in name order (R0000001 before R0000002) and flags get checked
  // oldest first.
  std::sort(names.begin(), names.end());
  return names;
}

bool HasRecipientList(const std::string& job) { return !JobFiles(job, "R*.BLK").empty(); }

// False while a QDelay flag of the job names a minute after now; a flag whose
// minute has come is deleted.
bool StartTimeReached(const std::string& job, const plat::LocalTime& now) {
  std::string current = MinuteDigits(now);
  for (const std::string& name : JobFiles(job, "QDelay-*.FLG")) {
    // Flag names that are too short or carry non-digits are ignored and left in place rather than
    // deleted.
    if (name.size() < kDelayPrefix.size() + kDelayDigits) continue;
    std::string digits = name.substr(kDelayPrefix.size(), kDelayDigits);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    // This compares strings of equal length: a flag "203005101030" holds the job at 10:29
    // ("203005101029") and is deleted at 10:30, because equal is not greater. Returning here
    // leaves later flags unchecked.
    if (digits > current) return false;
    plat::RemoveFile(job + name);
  }
  return true;
}

// Bodies M1.REQ upwards until the first missing number; unreadable ones are
// skipped.
std::vector<Body> ReadBodies(const std::string& job) {
  std::vector<Body> bodies;
  for (unsigned k = 1; k <= kMaxBodies; ++k) {
    std::string path = job + "M" + std::to_string(k) + ".REQ";
    // A gap ends the bodies, so with M1 and M3 but no M2 only M1 is used.
    if (!plat::FileExists(path)) break;
    plat::File file;
    std::string text;
    if (plat::OpenFile(path, plat::Access::Read, plat::Share::ShareAll,
                       plat::Disposition::OpenExisting, file) != plat::FileError::Ok ||
        !file.ReadAll(text)) {
      DebugLogF(kTag, "Error reading %s", path.c_str());
      // An unreadable body is skipped but the count goes on, so later bodies keep their own
      // numbers in the file names.
      continue;
    }
    bodies.push_back({k, std::move(text)});
  }
  return bodies;
}

// A new output queue "####hhhh/" under the queue root; empty when none could
// be made.
std::string NewOutputQueue() {
  std::string root = GetQueueRootDirectory();
  for (int attempt = 0; attempt < kMaxOutputAttempts; ++attempt) {
    char name[16];
    // The name is the low 16 bits of a unique id as four upper-case hex digits, for example
    // "####1A2F".
    std::snprintf(name, sizeof name, "####%04X", NextUniqueId() & 0xFFFFu);
    std::string path = root + name + "/";
    if (plat::FileExists(path)) continue;  // another list's queue
    // A failed creation also moves on to the next attempt instead of giving up.
    if (plat::CreateDirectoryPath(path)) return path;
  }
  DebugLogF(kTag, "Error creating a bulk output queue in %s", root.c_str());
  return {};
}

size_t CountQueueFiles(const std::string& dir) {
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "*.REQ", entries);
  // Only plain *.REQ files count toward the pace; subdirectories and other names do not.
  return static_cast<size_t>(
      std::count_if(entries.begin(), entries.end(), [](const plat::DirEntry& e) { return !e.is_dir; }));
}

// Waits while the output queue holds as many queue files as the pace allows.
void Pace(const std::string& dir) {
  // A MaxQDirEntries of 0 stands for no practical limit (1000000).
  uint32_t max_entries = Settings().MaxQDirEntries != 0 ? Settings().MaxQDirEntries : 1000000;
  // The wait lasts until fewer files than half the setting remain, with a floor of 2: a setting of
  // 4 gives 2, and a setting of 1 or 3 also gives 2.
  size_t limit = std::max<size_t>(max_entries / 2, 2);
  bool waited = false;
  // A stop request ends the wait even if the queue has not drained.
  while (!StopRequested() && CountQueueFiles(dir) >= limit) {
    if (!waited) DebugLogF(kTag, "Waiting on q directory %s", dir.c_str());
    waited = true;
    plat::SleepMs(kPaceSleepMs);
  }
  if (waited) DebugLog(kTag, "Done waiting on q directory");
}

// Expands one recipient list into a new output queue and deletes it. False
// when the list could not be claimed or read (it waits for a later scan).
bool ExpandRecipientList(const std::string& path, const std::vector<Body>& bodies) {
  plat::File list;
  // Opening for write with read sharing only is the claim. It fails while another thread or the
  // writer holds the list, and then nothing is logged and the list waits for a later scan.
  if (plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                     plat::Disposition::OpenExisting, list) != plat::FileError::Ok) {
    return false;
  }
  std::string content;
  if (!list.ReadAll(content)) {
    DebugLogF(kTag, "Error reading %s", path.c_str());
    return false;
  }
  // The output queue is made only after the list has been read, so an unreadable list leaves no
  // empty queue behind.
  std::string out = NewOutputQueue();
  if (out.empty()) return false;

  size_t written = 0, refused = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    // Splitting at either CR or LF turns "a\r\nb" into "a", an empty piece and "b"; the empty
    // piece is skipped below.
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;

    BulkRecipient recipient;
    if (!ParseBulkLine(line, recipient)) {
      // Bad lines are only counted and logged once per list; the rest of the list still expands.
      ++refused;
      continue;
    }
    for (const Body& body : bodies) {
      std::string name = BulkFileName(recipient.name_template, body.number);
      if (name.empty()) continue;
      // The file is published by name into the output queue; a failure is logged and that
      // recipient's file is not retried, because the list is deleted afterwards anyway.
      plat::FileError result =
          common::PublishQueueFile(out, name, BulkFileText(body.text, recipient));
      if (result == plat::FileError::Ok) {
        AddStatistic(kStatSmsQSize, 1);
        ++written;
      } else {
        DebugLogF(kTag, "Error creating %s%s%s", out.c_str(), name.c_str(),
                  result == plat::FileError::Exists ? " (file exists)" : "");
      }
    }
  }
  if (refused != 0) {
    DebugLogF(kTag, "%zu invalid recipient line(s) in %s", refused, path.c_str());
  }
  // Deleted by its holder, then released.
  plat::RemoveFile(path);
  list.Close();
  DebugLogF(kTag, "%zu queue file(s) from %s in %s", written, path.c_str(), out.c_str());
  // Pacing comes after the list is gone, so the next list of this or any job on this thread waits
  // for the queue to drain.
  Pace(out);
  // The result is true even when no file was written; the list counts as expanded once it has been
  // deleted.
  return true;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is needed so the NUL takes part in the search; a plain C string would end before
  // it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

void ThreadProcessBulkQ() {
  ThreadFrame frame(kTag);
  while (!StopRequested()) {
    ScanBulkQueue(plat::GetLocalTime());
    SleepUnlessStopping(kScanIntervalMs);
  }
}

void ScanBulkQueue(const plat::LocalTime& now) {
  std::string root = GetBulkQueueDirectory();
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(root, "*", entries);
  for (const plat::DirEntry& e : entries) {
    if (StopRequested()) break;
    // Symbolic links to directories are not followed as jobs.
    if (!e.is_dir || e.is_symlink) continue;
    ProcessBulkJob(root + e.name + "/", now);
  }
}

BulkJobResult ProcessBulkJob(const std::string& job, const plat::LocalTime& now) {
  // This cheap check runs before any lock is touched, so idle jobs cost only a directory scan.
  if (!HasRecipientList(job)) return BulkJobResult::Idle;
  std::string build = job + "BUILD.LCK";
  // A BUILD.LCK that exists but is not held, which a crashed writer leaves behind, does not block
  // the job.
  if (plat::FileExists(build) && plat::IsLockHeld(build)) return BulkJobResult::Busy;
  // The start time is checked before claiming, so a delayed job is never claimed and no LOCK.LCK
  // appears.
  if (!StartTimeReached(job, now)) return BulkJobResult::Waiting;

  plat::LockFile claim;
  // As the tests show, a leftover LOCK.LCK that no one holds is still acquired.
  if (!claim.Acquire(job + "LOCK.LCK")) return BulkJobResult::Busy;
  // Expanded by another thread between our look and our claim.
  if (!HasRecipientList(job) && !plat::FileExists(build)) {
    common::DeleteDirectoryTree(job);
    claim.Release();
    return BulkJobResult::Finished;
  }

  std::vector<Body> bodies = ReadBodies(job);
  // A job without bodies counts as finished at once and is deleted together with its lists.
  bool finished = bodies.empty();
  for (int round = 0; !finished && round < kMaxRounds && !StopRequested(); ++round) {
    std::vector<std::string> lists = JobFiles(job, "R*.BLK");
    if (lists.empty()) break;
    bool progressed = false;
    for (const std::string& name : lists) {
      if (StopRequested()) break;
      if (ExpandRecipientList(job + name, bodies)) progressed = true;
    }
    // If no list could be claimed or read in a whole round, another round would only repeat the
    // same failures.
    if (!progressed) break;
  }
  if (!finished) {
    // A BUILD.LCK nobody holds was left by a writer that crashed.
    plat::RemoveIfUnheld(build);
    finished = !plat::FileExists(build) && !HasRecipientList(job);
  }

  if (finished) {
    common::DeleteDirectoryTree(job);
    claim.Release();
    return BulkJobResult::Finished;
  }
  // If the job is kept, LOCK.LCK is removed so that a later scan can claim the job afresh.
  claim.Remove();
  return BulkJobResult::Kept;
}

bool ParseBulkLine(std::string_view line, BulkRecipient& out) {
  // The output is reset first, so a failed parse leaves empty fields rather than values from an
  // earlier line.
  out = BulkRecipient();
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  std::string_view rest = line.substr(equals + 1);
  rest.remove_prefix(common::SkipBlanks(rest));
  size_t semicolon = rest.find(';');
  // Everything before the first '=' is the template, and later '=' characters belong to the
  // number: "B.REQ=1=2;r;s" gives number "1=2" and route "r;s".
  out.name_template = std::string(line.substr(0, equals));
  out.phone_number = common::OneLineValue(rest.substr(0, semicolon));
  if (semicolon != std::string_view::npos) {
    out.route = common::OneLineValue(rest.substr(semicolon + 1));
  }
  // The template is judged by the name it gives for body 1; "=4711" gives an empty name and is
  // refused.
  return !BulkFileName(out.name_template, 1).empty();
}

std::string BulkFileName(std::string_view name_template, unsigned k) {
  std::string name(name_template);
  // The test's "@@ctr@@" case shows that the placeholder matches without regard to case.
  common::ReplacePlaceholder(name, kCounterPlaceholder, std::to_string(k));
  return IsPlainFileName(name) ? name : std::string();
}

std::string BulkFileText(std::string_view body, const BulkRecipient& recipient) {
  std::string text(body);
  // An empty body gets no CR LF, so its file starts directly with the PhoneNumber line.
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += "\r\n";
  text += "PhoneNumber=" + recipient.phone_number + "\r\n";
  if (!recipient.route.empty()) text += "SMSCRoute=" + recipient.route + "\r\n";
  return text;
}

}  // namespace gw
