// The walk of the message store and the expiry of the views of delivered
// messages.
#include <cctype>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/files/directory_tree.h"
#include "common/queue/queue_file_claim.h"
#include "common/runtime/process_state.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/housekeeping/housekeeping.h"

namespace relay {
namespace {

bool Digits(std::string_view text, size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool Stopping() {
  return common::StopRequested() || common::SharedByte(common::kShMemStopRequest) != 0;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = common::ToUpperChar(c);
  return out;
}

// True when every recipient of the status file is "Delivered" (none counts
// as all).
bool AllDelivered(const std::string& status_path) {
  for (const auto& [recipient, status] : pradlo::IniGetSection(status_path, "Recipient Status")) {
    if (!common::EqualsNoCase(status, "Delivered")) return false;
  }
  return true;
}

// Deletes the message of a status file: its part directory, its views, the
// stored message and its header file, then the status file once all of
// them are gone. True when the status file went too.
bool ExpireMessage(const StoreFile& f) {
  const std::string& name = f.entry.name;
  std::string stem = Upper(name.substr(0, name.size() - 4));
  bool all_gone = true;
  for (const plat::DirEntry& e : f.hour_entries) {
    std::string upper = Upper(e.name);
    std::string path = f.hour_dir + e.name;
    if (e.is_dir && !e.is_symlink && upper == stem) {
      if (!common::DeleteDirectoryTree(path)) all_gone = false;
      continue;
    }
    if (e.is_dir || upper.size() != stem.size() + 4 || upper.compare(0, stem.size(), stem) != 0) {
      continue;
    }
    std::string_view ext = std::string_view(upper).substr(stem.size());
    // The stored message and its status file were published through the
    // journal; the views, the header file and the parts were not.
    if (ext == ".MMS") {
      if (!common::RemovePublishedFile(path) && plat::FileExists(path)) all_gone = false;
    } else if (ext == ".WML" || ext == ".HTM" || ext == ".HDR") {
      if (!plat::RemoveFile(path) && plat::FileExists(path)) all_gone = false;
    }
  }
  return all_gone && common::RemovePublishedFile(f.hour_dir + name);
}

}  // namespace

// The time a message was stored: the birth time of its .MMS file, which is
// written once (the status file is replaced on every write), else of the
// status file.
int64_t StoredTime(const StoreFile& f) {
  const std::string& name = f.entry.name;
  std::string stem = name.substr(0, name.size() - 4);
  for (const plat::DirEntry& e : f.hour_entries) {
    if (e.name.size() == name.size() && common::EqualsNoCase(e.name, stem + ".MMS")) {
      return plat::FileBirthTime(f.hour_dir + e.name);
    }
  }
  return plat::FileBirthTime(f.hour_dir + name);
}

void WalkStore(const std::string& root, const StoreVisitor& visitor) {
  std::vector<plat::DirEntry> days;
  plat::ScanDirectory(root, "*", days);
  for (const plat::DirEntry& day : days) {
    if (Stopping()) return;
    if (!day.is_dir || day.is_symlink || !Digits(day.name, 8)) continue;
    std::string day_dir = root + day.name + "/";
    std::vector<plat::DirEntry> hours;
    plat::ScanDirectory(day_dir, "*", hours);
    for (const plat::DirEntry& hour : hours) {
      if (Stopping()) return;
      if (!hour.is_dir || hour.is_symlink || !Digits(hour.name, 2)) continue;
      std::string hour_dir = day_dir + hour.name + "/";
      std::vector<plat::DirEntry> entries;
      plat::ScanDirectory(hour_dir, "*", entries, plat::ScanDetail::WithStat);
      if (visitor.status_file) {
        for (const plat::DirEntry& e : entries) {
          if (Stopping()) return;
          if (e.is_dir || e.is_symlink || !plat::GlobMatchNoCase("*.INI", e.name)) continue;
          visitor.status_file(StoreFile{hour_dir, day.name, e, entries});
          std::this_thread::yield();
        }
      }
      if (visitor.after_hour) visitor.after_hour(hour_dir, day.name);
    }
    if (visitor.after_day) visitor.after_day(day_dir);
  }
}

uint32_t ExpireDynamicLinksIn(const std::string& root, uint32_t minutes, int64_t now,
                              const std::string& today) {
  uint32_t expired = 0;
  StoreVisitor visitor;
  visitor.status_file = [&](const StoreFile& f) {
    if (f.entry.mtime < 0 || f.entry.mtime + static_cast<int64_t>(minutes) * 60 >= now) return;
    if (!AllDelivered(f.hour_dir + f.entry.name)) return;
    std::string message = f.hour_dir + f.entry.name.substr(0, f.entry.name.size() - 4);
    DebugLogF("ExpireDynamicLinks", "Expiring dynamic link for message %s", message.c_str());
    if (ExpireMessage(f)) ++expired;
  };
  visitor.after_hour = [&](const std::string& hour_dir, const std::string& day_name) {
    if (day_name != today) plat::RemoveDirectory(hour_dir.substr(0, hour_dir.size() - 1));
  };
  visitor.after_day = [](const std::string& day_dir) {
    plat::RemoveDirectory(day_dir.substr(0, day_dir.size() - 1));
  };
  WalkStore(root, visitor);
  return expired;
}

void ExpireDynamicLinks() {
  uint32_t minutes = static_cast<uint32_t>(
      common::DecimalValue(pradlo::QuibIniGetProfileString("QUIB", "ExpireDynamicLinks")));
  if (minutes == 0 || minutes > 0x7FFFFFFF) return;
  plat::LocalTime now = plat::GetLocalTime();
  char today[16];
  std::snprintf(today, sizeof today, "%04d%02d%02d", now.year, now.month, now.day);
  ExpireDynamicLinksIn(GetQuibDataDirectory(), minutes, plat::NowEpochSeconds(), today);
}

}  // namespace relay
