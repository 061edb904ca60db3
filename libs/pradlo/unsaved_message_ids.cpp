// The SMSC message ids kept until the SQL store takes them. See the header.
#include "libs/pradlo/unsaved_message_ids.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/digest/crc32c.h"
#include "common/queue/journal_record.h"
#include "common/strings/log.h"
#include "libs/pradlo/ini_text.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace pradlo::unsaved {
namespace {

constexpr char kTag[] = "SMSCMessageIdAdd";
constexpr char kFileName[] = "UNSAVED.IDS";
constexpr size_t kHeader = 8;
constexpr size_t kFields = 7;
// Far above a record's real size (six texts the store takes, of at most
// 1,024 bytes each): a larger length is damage.
constexpr uint32_t kMaxPayload = 64 * 1024;
// What Save hands the store at once.
constexpr size_t kBatchItems = 256;
constexpr size_t kReadBytes = 1 << 20;
// Records held in memory while the file cannot be written, at most (some
// hundred thousand ids); beyond it an add is refused.
constexpr size_t kMaxHeldBytes = 64u << 20;

struct Kept {
  std::string root;   // the data root the state was read for
  std::string dir;    // its MSGID/
  plat::File file;    // open while ids are kept
  int64_t end = 0;    // bytes of whole records
  int64_t saved = 0;  // bytes of records the store has taken
  // The offset of the latest record of each folded connection and key.
  std::unordered_map<std::string, int64_t> latest;
  // Records that could not be written: they go behind the file's, to the
  // file once it can be written, else straight to the store.
  std::string held;
  size_t held_saved = 0;  // bytes of held records the store has taken
  std::unordered_map<std::string, size_t> held_latest;
};

std::mutex g_mutex;
Kept g_kept;

std::string IndexKey(std::string_view connection, std::string_view key) {
  std::string folded = FoldName(connection);
  folded += '\0';
  folded += key;
  return folded;
}

void PutLittleEndian(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

uint32_t LittleEndian(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

std::string Record(const MessageIdItem& item, int64_t now) {
  const std::string time = std::to_string(now);
  const std::string payload = common::EncodeJournalTexts(
      {item.connection, item.key, item.texts.text1, item.texts.text2, item.texts.text3,
       item.texts.text4, time});
  std::string record;
  PutLittleEndian(record, static_cast<uint32_t>(payload.size()));
  PutLittleEndian(record, common::Crc32c(payload));
  return record + payload;
}

// The texts of the whole record at at of data, and where the next begins;
// false when none is there (the end, or a record cut short or damaged).
bool Parse(std::string_view data, size_t at, std::vector<std::string_view>& texts, size_t& next) {
  if (data.size() - at < kHeader) return false;
  const uint32_t length = LittleEndian(data.data() + at);
  if (length > kMaxPayload || data.size() - at - kHeader < length) return false;
  const std::string_view payload = data.substr(at + kHeader, length);
  if (common::Crc32c(payload) != LittleEndian(data.data() + at + 4)) return false;
  if (!common::DecodeJournalTexts(payload, texts) || texts.size() != kFields) return false;
  next = at + kHeader + length;
  return true;
}

MessageIdItem ItemOf(const std::vector<std::string_view>& t) {
  return {t[0], t[1], {std::string(t[2]), std::string(t[3]), std::string(t[4]), std::string(t[5])}};
}

void ForgetFile() {
  g_kept.file.Close();
  g_kept.end = g_kept.saved = 0;
  g_kept.latest.clear();
}

void ForgetHeld() {
  g_kept.held.clear();
  g_kept.held_saved = 0;
  g_kept.held_latest.clear();
}

// The whole records of data, in order, and the bytes of damage between
// them: a record whose length or CRC does not hold is skipped up to the next
// offset where a whole record stands, so one damaged record costs only
// itself. tail gets the bytes after the last whole record; cut_short tells
// whether they are what a crash leaves (a record whose declared length runs
// past the end).
struct Scan {
  std::vector<std::pair<size_t, size_t>> records;  // offset, length
  size_t skipped = 0;                              // damaged bytes between records
  size_t tail = 0;
  bool cut_short = true;
};

Scan ScanRecords(std::string_view data) {
  Scan scan;
  std::vector<std::string_view> texts;
  size_t at = 0, next = 0;
  while (at < data.size()) {
    if (Parse(data, at, texts, next)) {
      scan.records.emplace_back(at, next - at);
      at = next;
      continue;
    }
    size_t resume = at + 1;
    while (resume < data.size() && !Parse(data, resume, texts, next)) ++resume;
    if (resume >= data.size()) {
      scan.tail = data.size() - at;
      scan.cut_short = data.size() - at < kHeader ||
                       LittleEndian(data.data() + at) > data.size() - at - kHeader;
      break;
    }
    scan.skipped += resume - at;
    at = resume;
  }
  return scan;
}

// Keeps a copy of a damaged file beside it (UNSAVED-<time>.BAD) for the
// operator; false when it could not be written.
bool SetAside(const std::string& dir, std::string_view data, std::string& name) {
  const std::string stamp = std::to_string(plat::NowEpochSeconds());
  for (int n = 0; n < 100; ++n) {
    name = "UNSAVED-" + stamp + (n == 0 ? "" : "-" + std::to_string(n)) + ".BAD";
    const plat::FileError e = plat::PublishFile(dir, name, data);
    if (e == plat::FileError::Ok) return true;
    if (e != plat::FileError::Exists) return false;
  }
  return false;
}

// Reads the file of the data root in use when the root is new to us (a
// program has one; tests change it). The caller holds g_mutex.
void UseDataRoot() {
  const std::string& root = plat::DataRoot();
  if (root == g_kept.root) return;
  ForgetFile();
  ForgetHeld();
  g_kept.root = root;
  g_kept.dir = root + "MSGID/";
  const std::string path = g_kept.dir + kFileName;
  if (!plat::FileExists(path)) return;
  plat::File file;
  std::string data;
  if (plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareNone,
                     plat::Disposition::OpenExisting, file) != plat::FileError::Ok ||
      !file.ReadAll(data)) {
    common::LogF(kTag, "Error reading %s: the SMSC message ids kept there wait", path.c_str());
    return;
  }
  const Scan scan = ScanRecords(data);
  size_t at = 0;
  if (scan.skipped != 0 || (scan.tail != 0 && !scan.cut_short)) {
    // Damage, not a crash: the whole records are written anew, the file as
    // it was is kept aside.
    std::string whole, aside;
    for (const auto& [offset, length] : scan.records) whole.append(data, offset, length);
    if (!SetAside(g_kept.dir, data, aside)) {
      common::LogF(kTag, "Error keeping a copy of the damaged %s: the SMSC message ids kept there wait",
                   path.c_str());
      return;
    }
    common::LogF(kTag,
                 "%s: %zu damaged bytes skipped (%zu at the end), %zu whole records kept; the file "
                 "as it was is kept as %s%s",
                 path.c_str(), scan.skipped + scan.tail, scan.tail, scan.records.size(),
                 g_kept.dir.c_str(), aside.c_str());
    file.Close();
    if (whole.empty()) {
      plat::RemoveFile(path);
      return;
    }
    if (!plat::WriteWholeFileAtomic(path, whole) ||
        plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareNone,
                       plat::Disposition::OpenExisting, file) != plat::FileError::Ok) {
      common::LogF(kTag, "Error writing %s anew: the SMSC message ids kept there wait", path.c_str());
      return;
    }
    data = std::move(whole);
    at = data.size();
  } else {
    at = data.size() - scan.tail;
    if (scan.tail != 0) {
      // The tail a crash cut short: later records go after the whole ones.
      common::LogF(kTag, "%s: %zu bytes after the last whole record cut off", path.c_str(),
                   scan.tail);
      if (!file.Truncate(static_cast<int64_t>(at)) || !file.Sync()) {
        common::LogF(kTag, "Error cutting %s short", path.c_str());
        return;
      }
    }
  }
  std::vector<std::string_view> texts;
  size_t next = 0;
  for (size_t offset = 0; offset < at && Parse(data, offset, texts, next); offset = next) {
    g_kept.latest[IndexKey(texts[0], texts[1])] = static_cast<int64_t>(offset);
  }
  if (at == 0) {
    plat::RemoveFile(path);
    return;
  }
  g_kept.file = std::move(file);
  g_kept.end = static_cast<int64_t>(at);
}

// The file, created when none is open; quiet tells not to log a failure
// (one already logged while records are held). A file that is there but
// not open here (one the load could not read or set aside) is never
// overwritten: the records are held instead. The caller holds g_mutex.
bool OpenForAppend(bool quiet = false) {
  if (g_kept.file.IsOpen()) return true;
  const std::string path = g_kept.dir + kFileName;
  if (!plat::CreateDirectoryPath(g_kept.dir) ||
      plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareNone,
                     plat::Disposition::CreateNew, g_kept.file) != plat::FileError::Ok) {
    if (!quiet) common::LogF(kTag, "Error creating %s", path.c_str());
    return false;
  }
  // The new name must survive a power cut as well as the records.
  if (!plat::SyncFileSystems({g_kept.dir})) {
    if (!quiet) common::LogF(kTag, "Error flushing %s", g_kept.dir.c_str());
    g_kept.file.Close();
    plat::RemoveFile(path);
    return false;
  }
  return true;
}

// Appends bytes (whole records) to the file and flushes them; false (the
// file as before) when that failed. The caller holds g_mutex.
bool Append(const std::string& bytes, size_t records, bool quiet) {
  if (!OpenForAppend(quiet)) return false;
  if (!g_kept.file.WriteAt(bytes.data(), bytes.size(), g_kept.end) || !g_kept.file.Sync()) {
    if (!quiet) {
      common::LogF(kTag, "Error writing %s: %zu SMSC message ids not written",
                   g_kept.file.path().c_str(), records);
    }
    g_kept.file.Truncate(g_kept.end);
    if (g_kept.end == 0) {
      // Nothing of ours in it: a new try creates it again.
      const std::string path = g_kept.file.path();
      g_kept.file.Close();
      plat::RemoveFile(path);
    }
    return false;
  }
  return true;
}

// Writes the held records not yet taken by the store behind the file's;
// true when none is held any more. The caller holds g_mutex.
bool WriteHeld(bool quiet) {
  if (g_kept.held.empty()) return true;
  const size_t from = g_kept.held_saved;
  const std::string bytes = g_kept.held.substr(from);
  if (bytes.empty()) {  // the store took them all
    ForgetHeld();
    return true;
  }
  if (!Append(bytes, g_kept.held_latest.size(), quiet)) return false;
  for (auto& [key, offset] : g_kept.held_latest) {
    if (offset >= from) {
      g_kept.latest[key] = g_kept.end + static_cast<int64_t>(offset - from);
    } else {
      g_kept.latest.erase(key);  // the store has it, newer than the file's
    }
  }
  g_kept.end += static_cast<int64_t>(bytes.size());
  common::LogF(kTag, "%s written: the SMSC message ids held in memory are kept there again",
               g_kept.file.path().c_str());
  ForgetHeld();
  return true;
}

// The texts and time of a whole record at the start of data.
bool TextsAt(std::string_view data, MessageIdTexts& out, int64_t& added_epoch_seconds) {
  std::vector<std::string_view> texts;
  size_t next = 0;
  if (!Parse(data, 0, texts, next)) return false;
  out = ItemOf(texts).texts;
  added_epoch_seconds = std::strtoll(std::string(texts[6]).c_str(), nullptr, 10);
  return true;
}

}  // namespace

bool Keep(const std::vector<MessageIdItem>& items) {
  if (items.empty()) return true;
  const int64_t now = plat::NowEpochSeconds();
  std::string bytes;
  std::vector<std::pair<std::string, size_t>> offsets;
  for (const MessageIdItem& item : items) {
    offsets.emplace_back(IndexKey(item.connection, item.key), bytes.size());
    bytes += Record(item, now);
  }
  std::lock_guard<std::mutex> guard(g_mutex);
  UseDataRoot();
  const bool holding = !g_kept.held.empty();
  if (WriteHeld(holding) && Append(bytes, items.size(), holding)) {
    for (auto& [key, offset] : offsets) {
      g_kept.latest[std::move(key)] = g_kept.end + static_cast<int64_t>(offset);
    }
    g_kept.end += static_cast<int64_t>(bytes.size());
    return true;
  }
  // The file cannot take them now (a full disk, say): held in memory behind
  // the file's records, written or handed to the store as soon as either
  // can be, and found by look-ups meanwhile. A stop loses them.
  if (g_kept.held.size() + bytes.size() > kMaxHeldBytes) {
    common::LogF(kTag, "%zu SMSC message ids not kept: %zu bytes already held in memory",
                 items.size(), g_kept.held.size());
    return false;
  }
  if (!holding) {
    common::LogF(kTag, "SMSC message ids held in memory until %s%s or the SQL store takes them",
                 g_kept.dir.c_str(), kFileName);
  }
  for (auto& [key, offset] : offsets) {
    g_kept.held_latest[std::move(key)] = g_kept.held.size() + offset;
  }
  g_kept.held += bytes;
  return true;
}

bool Any() {
  std::lock_guard<std::mutex> guard(g_mutex);
  UseDataRoot();
  return g_kept.file.IsOpen() || !g_kept.held.empty();
}

bool Find(std::string_view connection, std::string_view key, MessageIdTexts& out,
          int64_t& added_epoch_seconds) {
  std::lock_guard<std::mutex> guard(g_mutex);
  UseDataRoot();
  const std::string index = IndexKey(connection, key);
  // Held records are newer than the file's.
  if (auto held = g_kept.held_latest.find(index); held != g_kept.held_latest.end()) {
    if (held->second >= g_kept.held_saved) {
      return TextsAt(std::string_view(g_kept.held).substr(held->second), out, added_epoch_seconds);
    }
    return false;  // the store has it
  }
  auto it = g_kept.latest.find(index);
  if (it == g_kept.latest.end()) return false;
  std::string data(kHeader + kMaxPayload, '\0');
  const long got = g_kept.file.ReadAt(data.data(), data.size(), it->second);
  if (got <= 0) return false;
  data.resize(static_cast<size_t>(got));
  return TextsAt(data, out, added_epoch_seconds);
}

bool Save(const StoreBatch& store) {
  for (;;) {
    std::string data;
    int64_t from = 0;
    bool from_held = false;
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      UseDataRoot();
      WriteHeld(true);
      if (g_kept.file.IsOpen() && g_kept.saved >= g_kept.end) {
        // Every add since the first kept one is in the store (or held
        // behind it): adds go to it directly again once none is held.
        const std::string path = g_kept.file.path();
        ForgetFile();
        plat::RemoveFile(path);
      }
      if (g_kept.file.IsOpen()) {
        from = g_kept.saved;
        data.resize(static_cast<size_t>(std::min<int64_t>(g_kept.end - from, kReadBytes)));
        if (g_kept.file.ReadAt(data.data(), data.size(), from) != static_cast<long>(data.size())) {
          common::LogF(kTag, "Error reading %s", g_kept.file.path().c_str());
          return false;
        }
      } else if (g_kept.held_saved < g_kept.held.size()) {
        // The file still cannot be written: the held records go to the
        // store straight from memory.
        from_held = true;
        from = static_cast<int64_t>(g_kept.held_saved);
        data = g_kept.held.substr(g_kept.held_saved, kReadBytes);
      } else {
        ForgetHeld();
        return true;
      }
    }
    std::vector<MessageIdItem> items;
    std::vector<std::vector<std::string_view>> texts;
    size_t at = 0, next = 0;
    std::vector<std::string_view> record;
    while (items.size() < kBatchItems && Parse(data, at, record, next)) {
      texts.push_back(record);
      at = next;
    }
    for (const auto& t : texts) items.push_back(ItemOf(t));
    if (items.empty()) return false;  // cannot be: the records were read whole
    std::vector<bool> refused;
    if (!store(items, refused)) return false;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i < refused.size() && refused[i]) {
        const std::string id(items[i].key), file(items[i].texts.text1);
        common::LogF(kTag, "The SQL store refused SMSC message id %s of %s; dropped", id.c_str(),
                     file.c_str());
      }
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    if (from_held) {
      // Unless WriteHeld moved them to the file meanwhile.
      if (!g_kept.held.empty() && g_kept.held_saved == static_cast<size_t>(from)) {
        g_kept.held_saved += at;
      }
    } else if (g_kept.file.IsOpen() && g_kept.saved == from) {
      g_kept.saved = from + static_cast<int64_t>(at);
    }
  }
}

}  // namespace pradlo::unsaved
