// Replay of the journal at start. See the header.
#include "common/queue/journal_recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

#include "common/queue/journal_record.h"
#include "common/queue/quota_files.h"
#include "common/strings/log.h"
#include "platform/file.h"

namespace common {
namespace {

constexpr char kTag[] = "Journal";

struct Journaled {
  std::vector<std::string> images;     // segment contents the records point into
  std::vector<JournalRecord> records;  // after the checkpoint, by sequence
  uint64_t last_seq = 0;
};

// The bytes of a segment up to its last record, read in doubling steps.
// Segments are made at their full size before use and a crash leaves most
// of one unwritten: a start reads only what holds records, not every
// segment whole.
bool ReadSegmentRecords(const std::string& path, std::string& out) {
  out.clear();
  plat::File file;
  // The other program may be running and holding its segments: read them
  // beside it, as a whole-file read does.
  if (plat::OpenBesideAppendingWriter(path, file) != plat::FileError::Ok) {
    return false;
  }
  size_t want = size_t{1} << 20;
  for (;;) {
    size_t got = out.size();
    out.resize(want);
    while (got < want) {
      const long n = file.ReadAt(out.data() + got, want - got, static_cast<int64_t>(got));
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    if (got < want || !JournalSegmentCutShort(out)) return true;
    want *= 2;
  }
}

Journaled ReadJournal(const std::string& dir) {
  Journaled out;
  std::string image;
  if (plat::ReadWholeFile(dir + "checkpoint", image)) {
    out.last_seq = DecodeJournalCheckpoint(image);
  }
  const uint64_t checkpoint = out.last_seq;
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "segment-*", entries);
  for (const plat::DirEntry& entry : entries) {
    if (entry.is_dir || entry.name.find('.') != std::string::npos) continue;
    out.images.emplace_back();
    if (!ReadSegmentRecords(dir + entry.name, out.images.back())) {
      LogF(kTag, "Cannot read %s%s: %s", dir.c_str(), entry.name.c_str(), std::strerror(errno));
      continue;
    }
    // Each segment is read on its own: a flush of one segment says nothing
    // of another, so a segment whose tail was torn does not end the replay
    // of a later one.
    for (const JournalRecord& record : ReadJournalSegment(out.images.back())) {
      out.last_seq = std::max(out.last_seq, record.seq);
      if (record.seq > checkpoint) out.records.push_back(record);
    }
  }
  std::sort(out.records.begin(), out.records.end(),
            [](const JournalRecord& a, const JournalRecord& b) { return a.seq < b.seq; });
  return out;
}

// A relative path we write to: no absolute path, no "." or ".." level, no
// empty level, no NUL. A record is checked, but the folder is a file others
// could write.
bool SafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view level = path.substr(start, slash == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : slash - start);
    if (level.empty() || level == "." || level == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// True when the file at path holds a block of zeros where its record has
// data: a file system may keep a file's size after a power cut but not its
// unflushed data. A rewrite in place (retry state, status keys) never
// leaves such a block, so a file that has one is written again.
bool LostItsData(const std::string& path, std::string_view bytes) {
  constexpr size_t kBlock = 4096;
  std::string text;
  if (!plat::ReadWholeFile(path, text)) return false;
  auto zeros = [](std::string_view block) { return block.find_first_not_of('\0') == std::string_view::npos; };
  const std::string_view file(text);
  for (size_t at = 0; at < bytes.size() && at < file.size(); at += kBlock) {
    const size_t length = std::min({kBlock, bytes.size() - at, file.size() - at});
    if (zeros(file.substr(at, length)) && !zeros(bytes.substr(at, length))) return true;
  }
  return false;
}

// Places bytes as root + relative: a shorter file there (cut off by the
// power cut), or one that lost its data, is replaced. No flush.
bool WriteAgain(const std::string& root, const std::string& relative, std::string_view bytes) {
  std::string path = root + relative;
  size_t slash = path.rfind('/');
  std::string dir = path.substr(0, slash + 1);
  std::string name = path.substr(slash + 1);
  if (plat::FileExists(path)) plat::RemoveFile(path);
  plat::UnflushedFile file;
  plat::FileError result = plat::PublishFileUnflushed(dir, name, bytes, file);
  if (result == plat::FileError::NotFound && plat::CreateDirectoryPath(dir)) {
    result = plat::PublishFileUnflushed(dir, name, bytes, file);
  }
  file.Discard();
  return result == plat::FileError::Ok;
}

}  // namespace

JournalRecovery ReplayJournal(const std::string& root, const std::string& dir,
                              const std::vector<std::string>& other_dirs, uint64_t& last_seq,
                              const JournalNoteReplay& replay_note) {
  JournalRecovery report;
  Journaled own = ReadJournal(dir);
  last_seq = own.last_seq;
  report.records = own.records.size();

  // What each path should hold, as the records in order leave it.
  std::map<std::string, std::string_view> pending;
  std::map<std::string, bool> consumed;
  // The highest count each day slot of a counter held, by counter.
  std::map<std::string, std::map<int, uint32_t>> floors;
  auto leave = [&](std::string_view path) {
    auto it = pending.find(std::string(path));
    if (it == pending.end()) return;
    pending.erase(it);
    consumed[std::string(path)] = true;
  };
  auto move = [&](std::string_view from, std::string_view to) {
    auto it = pending.find(std::string(from));
    if (it == pending.end()) return;
    std::string_view bytes = it->second;
    pending.erase(it);
    pending[std::string(to)] = bytes;
  };
  for (const JournalRecord& record : own.records) {
    std::string path(record.path);
    switch (record.kind) {
      case JournalKind::Published:
        pending[path] = record.payload;
        consumed.erase(path);
        break;
      case JournalKind::Done:
        leave(record.path);
        break;
      case JournalKind::Moved:
        move(record.path, record.payload);
        break;
      case JournalKind::CounterFloor:
        for (const auto& [slot, count] : DecodeCounterFloors(record.payload)) {
          uint32_t& floor = floors[path][slot];
          floor = std::max(floor, count);
        }
        break;
      case JournalKind::Note:
        ++report.notes;
        if (replay_note && SafeRelativePath(record.path)) replay_note(root + path, record.payload);
        break;
    }
  }
  // The other program consumes files this one wrote (and the other way
  // round); its records are not ordered with ours, so they only take files
  // away. A name is never used twice within the seconds between checkpoints.
  std::vector<Journaled> others;
  for (const std::string& other : other_dirs) {
    others.push_back(ReadJournal(other));
    for (const JournalRecord& record : others.back().records) {
      if (record.kind == JournalKind::Done) leave(record.path);
      if (record.kind == JournalKind::Moved) move(record.path, record.payload);
    }
  }
  report.consumed = consumed.size();

  for (const auto& [relative, slots] : floors) {
    std::vector<std::pair<int, uint32_t>> raise(slots.begin(), slots.end());
    if (!SafeRelativePath(relative)) {
      ++report.failed;
    } else if (RaiseDayCounters(root + relative, raise)) {
      ++report.counters;
    } else {
      ++report.failed;
      LogF(kTag, "Cannot raise the counter %s%s: %s", root.c_str(), relative.c_str(),
           std::strerror(errno));
    }
  }

  for (const auto& [relative, bytes] : pending) {
    if (!SafeRelativePath(relative)) {
      ++report.failed;
      continue;
    }
    int64_t size = plat::FileSize(root + relative);
    // A complete file is kept: it may hold a newer rewrite (retry state).
    if (size >= static_cast<int64_t>(bytes.size()) && !LostItsData(root + relative, bytes)) {
      ++report.present;
      continue;
    }
    if (WriteAgain(root, relative, bytes)) {
      ++report.recovered;
      LogF(kTag, "Recovered %s%s (%zu bytes)", root.c_str(), relative.c_str(), bytes.size());
    } else {
      ++report.failed;
      LogF(kTag, "Cannot write %s%s again: %s", root.c_str(), relative.c_str(),
           std::strerror(errno));
    }
  }
  return report;
}

}  // namespace common
