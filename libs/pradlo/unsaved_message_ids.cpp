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

struct Kept {
  std::string root;   // the data root the state was read for
  std::string dir;    // its MSGID/
  plat::File file;    // open while ids are kept
  int64_t end = 0;    // bytes of whole records
  int64_t saved = 0;  // bytes of records the store has taken
  // The offset of the latest record of each folded connection and key.
  std::unordered_map<std::string, int64_t> latest;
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

void Forget() {
  g_kept.file.Close();
  g_kept.end = g_kept.saved = 0;
  g_kept.latest.clear();
}

// Reads the file of the data root in use when the root is new to us (a
// program has one; tests change it). The caller holds g_mutex.
void UseDataRoot() {
  const std::string& root = plat::DataRoot();
  if (root == g_kept.root) return;
  Forget();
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
  size_t at = 0, next = 0;
  std::vector<std::string_view> texts;
  while (Parse(data, at, texts, next)) {
    g_kept.latest[IndexKey(texts[0], texts[1])] = static_cast<int64_t>(at);
    at = next;
  }
  if (at != data.size()) {
    // The tail a crash cut short: later records go after the whole ones.
    common::LogF(kTag, "%s: %zu bytes after the last whole record cut off", path.c_str(),
                 data.size() - at);
    if (!file.Truncate(static_cast<int64_t>(at)) || !file.Sync()) {
      common::LogF(kTag, "Error cutting %s short", path.c_str());
      g_kept.latest.clear();
      return;
    }
  }
  if (at == 0) {
    plat::RemoveFile(path);
    return;
  }
  g_kept.file = std::move(file);
  g_kept.end = static_cast<int64_t>(at);
}

// The file, created when none is open. The caller holds g_mutex.
bool OpenForAppend() {
  if (g_kept.file.IsOpen()) return true;
  const std::string path = g_kept.dir + kFileName;
  if (!plat::CreateDirectoryPath(g_kept.dir) ||
      plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareNone,
                     plat::Disposition::CreateAlways, g_kept.file) != plat::FileError::Ok) {
    common::LogF(kTag, "Error creating %s", path.c_str());
    return false;
  }
  // The new name must survive a power cut as well as the records.
  if (!plat::SyncFileSystems({g_kept.dir})) {
    common::LogF(kTag, "Error flushing %s", g_kept.dir.c_str());
    g_kept.file.Close();
    plat::RemoveFile(path);
    return false;
  }
  return true;
}

}  // namespace

bool Keep(const std::vector<MessageIdItem>& items) {
  if (items.empty()) return true;
  const int64_t now = plat::NowEpochSeconds();
  std::string bytes;
  std::vector<std::pair<std::string, int64_t>> offsets;
  std::lock_guard<std::mutex> guard(g_mutex);
  UseDataRoot();
  if (!OpenForAppend()) return false;
  for (const MessageIdItem& item : items) {
    offsets.emplace_back(IndexKey(item.connection, item.key),
                         g_kept.end + static_cast<int64_t>(bytes.size()));
    bytes += Record(item, now);
  }
  if (!g_kept.file.WriteAt(bytes.data(), bytes.size(), g_kept.end) || !g_kept.file.Sync()) {
    common::LogF(kTag, "Error writing %s: %zu SMSC message ids not kept",
                 g_kept.file.path().c_str(), items.size());
    g_kept.file.Truncate(g_kept.end);
    return false;
  }
  g_kept.end += static_cast<int64_t>(bytes.size());
  for (auto& [key, offset] : offsets) g_kept.latest[std::move(key)] = offset;
  return true;
}

bool Any() {
  std::lock_guard<std::mutex> guard(g_mutex);
  UseDataRoot();
  return g_kept.file.IsOpen();
}

bool Find(std::string_view connection, std::string_view key, MessageIdTexts& out,
          int64_t& added_epoch_seconds) {
  std::lock_guard<std::mutex> guard(g_mutex);
  UseDataRoot();
  auto it = g_kept.latest.find(IndexKey(connection, key));
  if (it == g_kept.latest.end()) return false;
  std::string data(kHeader + kMaxPayload, '\0');
  const long got = g_kept.file.ReadAt(data.data(), data.size(), it->second);
  if (got <= 0) return false;
  data.resize(static_cast<size_t>(got));
  std::vector<std::string_view> texts;
  size_t next = 0;
  if (!Parse(data, 0, texts, next)) return false;
  out = ItemOf(texts).texts;
  added_epoch_seconds = std::strtoll(std::string(texts[6]).c_str(), nullptr, 10);
  return true;
}

bool Save(const StoreBatch& store) {
  for (;;) {
    std::string data;
    int64_t from = 0;
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      UseDataRoot();
      if (!g_kept.file.IsOpen()) return true;
      if (g_kept.saved >= g_kept.end) {
        // Every add since the first kept one is in the store: adds go to
        // it directly again.
        const std::string path = g_kept.file.path();
        Forget();
        plat::RemoveFile(path);
        return true;
      }
      from = g_kept.saved;
      data.resize(static_cast<size_t>(std::min<int64_t>(g_kept.end - from, kReadBytes)));
      if (g_kept.file.ReadAt(data.data(), data.size(), from) != static_cast<long>(data.size())) {
        common::LogF(kTag, "Error reading %s", g_kept.file.path().c_str());
        return false;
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
    if (g_kept.file.IsOpen() && g_kept.saved == from) g_kept.saved = from + static_cast<int64_t>(at);
  }
}

}  // namespace pradlo::unsaved
