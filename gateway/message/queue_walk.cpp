// Queue walks, stale-directory removal and the start-up queue counts.
#include "gateway/message/queue_walk.h"

#include <algorithm>
#include <unordered_set>

#include "common/files/directory_tree.h"
#include "common/strings/strings.h"
#include "gateway/core/directories.h"
#include "gateway/core/statistics.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr std::string_view kRequestPattern = "*.REQ";

std::string WithSlash(std::string path) {
  // An empty path becomes "/", not a relative name.
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// With an empty dir the bare name is returned: Join("", "###0001") gives "###0001", and
// Join("sub", "###0001") gives "sub/###0001".
std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

std::string_view TopOf(std::string_view relative) {
  // With no '/', find gives npos and the whole string is returned: "alice/###0002" gives "alice",
  // and "" gives "".
  return relative.substr(0, relative.find('/'));
}

// One scan of dir: the names of its files that match pattern, in sending
// order (QueueNameLess), and, when asked, of its batch subdirectories.
void ListDirectory(const std::string& dir, std::string_view pattern, NameList& files,
                   std::vector<std::string>* batches) {
  // Both outputs are cleared first, so a reused listing keeps no names from its previous scan.
  files.clear();
  if (batches != nullptr) batches->clear();
  plat::VisitDirectory(dir, "*", [&](const plat::DirName& entry) {
    if (entry.is_dir) {
      // Only batch-named subdirectories are collected, so other nested directories such as
      // sub/deeper are never walked.
      if (batches != nullptr && IsBatchDirectoryName(entry.name)) {
        batches->emplace_back(entry.name);
      }
    } else if (plat::GlobMatchNoCase(pattern, entry.name)) {
      files.push_back(entry.name);
    }
  });
  // The names are sorted here, so the order of the platform scan does not matter.
  files.Sort(QueueNameLess);
}

// A segment file's name split for ordering: all up to its last "-", the
// segment number after it and the extension; any other name is all head.
struct NameKey {
  std::string_view head;
  uint64_t number = 0;
  std::string_view tail;
};

NameKey KeyOf(std::string_view name) {
  NameKey key{name, 0, {}};
  // Names that do not start with "SAR-" keep the whole name as their head and 0 as their number,
  // so they compare by plain name.
  if (!common::StartsWithNoCase(name, "SAR-")) return key;
  const size_t dash = name.rfind('-');
  const size_t dot = name.find('.', dash);
  // An empty number, a missing dot, or more than nine digits leaves the name whole. The nine-digit
  // cap keeps the number within uint64_t.
  if (dot == std::string_view::npos || dot == dash + 1 || dot - dash > 10) return key;
  uint64_t number = 0;
  for (size_t i = dash + 1; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return key;
    number = number * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  // For example, "SAR-PX1-1a-12-10.req" gives the head "SAR-PX1-1a-12-", the number 10 and the
  // tail ".req".
  return NameKey{name.substr(0, dash + 1), number, name.substr(dot)};
}

// Lists the current directory of a walk, queueing its batch directories
// right after it when it is a first-level subdirectory.
void ListWalkDirectory(QueueWalk& walk) {
  walk.subdir = walk.dirs[walk.dir_index];
  walk.file_index = 0;
  // Only first-level subdirectories collect batches. Batch paths contain '/', so a batch's own
  // batches are never added.
  bool first_level = !walk.subdir.empty() && walk.subdir.find('/') == std::string::npos;
  std::vector<std::string> batches;
  ListDirectory(walk.root + walk.subdir, walk.pattern, walk.files,
                first_level ? &batches : nullptr);
  size_t at = walk.dir_index + 1;
  for (const std::string& batch : batches) {
    // Batches are inserted right after the current index in their listed order, so they are walked
    // before the next first-level sibling.
    walk.dirs.insert(walk.dirs.begin() + static_cast<long>(at++), Join(walk.subdir, batch));
  }
}

// Moves the walk to its next file, listing directories as it reaches them.
bool AdvanceWalk(QueueWalk& walk) {
  for (;;) {
    if (walk.file_index < walk.files.size()) {
      const std::string_view file = walk.files[walk.file_index];
      walk.result = walk.subdir.empty() ? std::string(file) : walk.subdir + "/" + std::string(file);
      ++walk.file_index;
      return true;
    }
    // The root is never offered for removal, and a subdirectory is offered only once all of its
    // listed files have been handed out.
    if (!walk.subdir.empty()) common::RemoveStaleDirectory(walk.root + walk.subdir, kStaleDirectorySeconds, plat::NowEpochSeconds());
    if (++walk.dir_index >= walk.dirs.size()) {
      // Closing on exhaustion makes a later QueueFindNext restart from the root.
      QueueFindClose(walk);
      return false;
    }
    // The loop goes on after listing, so directories without matching files are skipped instead of
    // ending the walk.
    ListWalkDirectory(walk);
  }
}

uint32_t CountFiles(const std::string& root, std::string_view pattern, bool skip_relay) {
  uint32_t count = 0;
  QueueWalk walk;
  for (bool found = QueueFindFirst(walk, root, pattern); found; found = QueueFindNext(walk)) {
    // IsRelayQueueDirectory tests only the first path component, so the batches of relay
    // directories are excluded too.
    if (!skip_relay || !IsRelayQueueDirectory(walk.subdir)) ++count;
  }
  return count;
}

}  // namespace

bool QueueFindFirst(QueueWalk& walk, const std::string& root, std::string_view pattern) {
  // Closing first discards the directories and files of any earlier walk on the same object.
  QueueFindClose(walk);
  walk.root = WithSlash(root);
  walk.pattern = std::string(pattern);
  walk.dirs.assign(1, std::string());
  walk.files.clear();
  // One scan of the root gives its subdirectories and its own files.
  plat::VisitDirectory(walk.root, "*", [&walk](const plat::DirName& entry) {
    if (entry.is_dir) {
      // Every subdirectory of the root is queued, not just batch-named ones. The root's files are
      // gathered in the same scan, so AdvanceWalk hands them out first without listing the root
      // again.
      walk.dirs.emplace_back(entry.name);
    } else if (plat::GlobMatchNoCase(walk.pattern, entry.name)) {
      walk.files.push_back(entry.name);
    }
  });
  walk.files.Sort(QueueNameLess);
  walk.open = true;
  walk.dir_index = 0;
  walk.subdir.clear();
  walk.file_index = 0;
  return AdvanceWalk(walk);
}

bool QueueFindNext(QueueWalk& walk) {
  // QueueFindClose leaves root and pattern in place, which is what lets a closed walk restart with
  // them.
  if (!walk.open) return QueueFindFirst(walk, walk.root, walk.pattern);
  return AdvanceWalk(walk);
}

void QueueFindClose(QueueWalk& walk) {
  walk.open = false;
  walk.dirs.clear();
  walk.files.clear();
  walk.dir_index = 0;
  walk.file_index = 0;
  walk.subdir.clear();
}

void CountQueueFiles() {
  uint32_t queued = CountFiles(GetQueueRootDirectory(), kRequestPattern, true);
  std::string sms_in = GetSmsInDirectory();
  uint32_t received = CountFiles(sms_in, "*.IN", false) + CountFiles(sms_in, "*.REC", false);
  uint32_t receipts = CountFiles(sms_in, "*.RCT", false);
  // A count of zero leaves its gauge untouched.
  if (queued != 0) AddStatistic(kStatSmsQSize, queued);
  if (received != 0) AddStatistic(kStatSmsInQSize, received);
  if (receipts != 0) AddStatistic(kStatSmsRcptQSize, receipts);
}

bool IsRelayQueueDirectory(std::string_view relative) {
  return common::StartsWithNoCase(TopOf(relative), "MMSQ__");
}

// The test is case-sensitive, and "####..." names match as well.
bool IsBatchDirectoryName(std::string_view name) { return name.starts_with("###"); }

// ---- NameList -----------------------------------------------------------------

bool QueueNameLess(std::string_view a, std::string_view b) {
  const NameKey ka = KeyOf(a);
  const NameKey kb = KeyOf(b);
  // Parts of one message share a head and so compare by number: part 9 comes before part 10,
  // although "-10.req" is less than "-9.req" as a string.
  if (ka.head != kb.head) return ka.head < kb.head;
  if (ka.number != kb.number) return ka.number < kb.number;
  if (ka.tail != kb.tail) return ka.tail < kb.tail;
  // The final comparison separates names whose keys are equal, such as "-01.req" and "-1.req", so
  // that no two distinct names tie.
  return a < b;
}

void NameList::Sort(bool (*less)(std::string_view, std::string_view)) {
  // Indexes are sorted rather than names, because the names are views into text_, which is rebuilt
  // into a fresh list and then moved in.
  std::vector<uint32_t> order(ends_.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t x, uint32_t y) { return less((*this)[x], (*this)[y]); });
  NameList sorted;
  sorted.text_.reserve(text_.size());
  sorted.ends_.reserve(ends_.size());
  for (uint32_t i : order) sorted.push_back((*this)[i]);
  *this = std::move(sorted);
}

void NameList::clear() {
  // Swapping with empty objects releases their capacity, which clear() alone would keep.
  std::string().swap(text_);
  std::vector<uint32_t>().swap(ends_);
}

void NameList::push_back(std::string_view name) {
  text_.append(name);
  // ends_ holds each name's end offset within text_. For example, "ab" then "c" gives text_ "abc"
  // and ends_ {2, 3}, and [1] is then substr(2, 1), which is "c". There is no bounds check, so i
  // must be less than size().
  ends_.push_back(static_cast<uint32_t>(text_.size()));
}

std::string_view NameList::operator[](size_t i) const {
  const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}

// ---- OutboundQueueScan ------------------------------------------------------

OutboundQueueScan::OutboundQueueScan(std::string root) : fixed_root_(std::move(root)) {}

void OutboundQueueScan::BeginPass() {
  // Without a fixed root, the queue root is resolved again at each pass.
  root_ = fixed_root_.empty() ? GetQueueRootDirectory() : WithSlash(fixed_root_);
  order_.assign(1, std::string());
  Listing& root_listing = listings_[std::string()];
  // A root list that is not yet used up carries on from its position, and this pass's root files
  // are then ignored.
  bool refresh_root = root_listing.used_up();
  if (refresh_root) {
    root_listing.files.clear();
    root_listing.pos = 0;
  }
  std::unordered_set<std::string> tops;
  plat::VisitDirectory(root_, "*", [&](const plat::DirName& entry) {
    if (entry.is_dir) {
      tops.emplace(entry.name);
      order_.emplace_back(entry.name);
    } else if (refresh_root && plat::GlobMatchNoCase(kRequestPattern, entry.name)) {
      root_listing.files.push_back(entry.name);
    }
  });
  if (refresh_root) root_listing.files.Sort(QueueNameLess);
  // Forget directories that are gone; reset the per-pass marks.
  for (auto it = listings_.begin(); it != listings_.end();) {
    // Listings are dropped whenever their top-level directory is missing from this scan, which
    // removes their batches along with them.
    if (!it->first.empty() && tops.count(std::string(TopOf(it->first))) == 0) {
      it = listings_.erase(it);
    } else {
      // Clearing entered makes EnterCurrent run again this pass, which reinserts the directory's
      // batches into order_.
      it->second.entered = false;
      ++it;
    }
  }
  // The root's list was made just now; it counts as entered.
  root_listing.entered = refresh_root;
  next_index_ = 0;
  in_directory_ = false;
}

bool OutboundQueueScan::NextDirectory() {
  // The previous directory is finished before the end-of-pass test, so the last directory of a
  // pass is also checked for removal.
  FinishCurrent();
  if (next_index_ >= order_.size()) return false;
  // order_ can grow during a pass, because EnterCurrent inserts batches at next_index_.
  const std::string& name = order_[next_index_++];
  current_.name = name;
  current_.path = name.empty() ? root_ : root_ + name + "/";
  current_.top = std::string(TopOf(name));
  current_.relay_queue = IsRelayQueueDirectory(name);
  in_directory_ = true;
  left_ = false;
  return true;
}

bool OutboundQueueScan::NextFile(std::string& name, std::string& path) {
  if (!in_directory_ || left_) return false;
  Listing& listing = listings_[current_.name];
  // Listing is deferred until the first NextFile call, so directories the caller skips are never
  // scanned.
  if (!listing.entered) EnterCurrent();
  if (listing.used_up()) return false;
  // pos lives in listings_, so a directory that is left early resumes at this position in a later
  // pass.
  name.assign(listing.files[listing.pos++]);
  path = current_.path + name;
  return true;
}

void OutboundQueueScan::LeaveDirectory() { left_ = true; }

void OutboundQueueScan::EnterCurrent() {
  Listing& listing = listings_[current_.name];
  listing.entered = true;
  bool first_level = !current_.name.empty() && current_.name.find('/') == std::string::npos;
  // A directory is scanned again only once its list is used up. Until then, both new files and new
  // batches go unseen.
  if (listing.used_up()) {
    ListDirectory(current_.path, kRequestPattern, listing.files,
                  first_level ? &listing.batches : nullptr);
    listing.pos = 0;
  }
  size_t at = next_index_;
  for (const std::string& batch : listing.batches) {
    order_.insert(order_.begin() + static_cast<long>(at++), Join(current_.name, batch));
  }
}

void OutboundQueueScan::FinishCurrent() {
  if (!in_directory_) return;
  in_directory_ = false;
  // The root is never removed, and neither is a directory that was left early.
  if (current_.name.empty() || left_) return;
  auto it = listings_.find(current_.name);
  // Removal is tried only when the directory was entered in this pass and its whole list was
  // handed out.
  if (it != listings_.end() && it->second.entered && it->second.used_up()) {
    common::RemoveStaleDirectory(current_.path, kStaleDirectorySeconds, plat::NowEpochSeconds());
  }
}

}  // namespace gw
