// quibdll's keyed files; see index_file.h for the format.
#include "libs/quibdll/index_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/strings/log.h"
#include "platform/thread.h"

namespace quibdll {

// Opened state of one index. record_size and key_length come from the .D2A header, and
// IndexFileOpen only accepts them when the .D2I header carries the same two values. writable gates
// inserts.
struct IndexFile {
  plat::File records;  // .D2A, holding the lock
  plat::File keys;     // .D2I
  uint32_t record_size = 0;
  uint32_t key_length = 0;
  bool writable = false;
};

// Defined here, where IndexFile is complete, so the header can use unique_ptr with only a forward
// declaration.
void IndexFileDeleter::operator()(IndexFile* index) const { delete index; }

namespace {

// Magic (4 bytes) plus three 32-bit words, as Header writes them.
constexpr size_t kHeaderSize = 16;
constexpr uint32_t kOpenWaitMs = 5000;
// 1 MiB. IndexFileCreate and ReadHeader both bound the record size by this, so any index that can
// be created can also be opened.
constexpr uint32_t kMaxRecordSize = 1u << 20;

// Appends v little-endian, e.g. 0x01020304 becomes the bytes 04 03 02 01; GetU32 reverses it.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

uint32_t GetU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// The version word is always 1, and ReadHeader rejects any other.
std::string Header(const char* magic, uint32_t record_size, uint32_t key_length) {
  std::string h(magic, 4);
  PutU32(h, 1);
  PutU32(h, record_size);
  PutU32(h, key_length);
  return h;
}

// FNV-1a over the entry's key and number: a torn or stale entry fails it.
uint32_t Check(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// Padded key (key_length + 1), then the 4-byte record number, then the 4-byte check. With key
// length 255 that is 264 bytes: number at 256, check at 260.
size_t EntrySize(const IndexFile& index) { return index.key_length + 1 + 8; }

bool ReadHeader(plat::File& file, const char* magic, uint32_t& record_size, uint32_t& key_length) {
  char h[kHeaderSize];
  if (file.ReadAt(h, sizeof h, 0) != static_cast<long>(sizeof h)) return false;
  if (std::memcmp(h, magic, 4) != 0 || GetU32(h + 4) != 1) return false;
  record_size = GetU32(h + 8);
  key_length = GetU32(h + 12);
  // key_length < record_size keeps the key and its NUL (key_length + 1 bytes) inside one record.
  return record_size > 0 && record_size <= kMaxRecordSize && key_length > 0 && key_length < record_size;
}

// The key at the start of a record: up to its NUL, which must come within
// key length + 1 bytes (a longer key is no key, never a cut one).
std::string_view KeyOf(std::string_view record, uint32_t key_length) {
  // With key length 255 the NUL must fall within the first 256 bytes.
  const std::string_view head = record.substr(0, key_length + 1);
  const size_t nul = head.find('\0');
  return nul == std::string_view::npos ? std::string_view() : head.substr(0, nul);
}

// Number of whole entries (or records) after the header of a file of size.
uint64_t WholeUnits(int64_t size, size_t unit) {
  // Floors away a partial trailing unit, e.g. a size of 1140 with 512-byte records gives (1140 -
  // 16) / 512 = 2.
  return size <= static_cast<int64_t>(kHeaderSize) ? 0 : (static_cast<uint64_t>(size) - kHeaderSize) / unit;
}

}  // namespace

plat::FileError IndexFileCreate(const std::string& base, uint32_t record_size, uint32_t key_length) {
  // The same bounds ReadHeader enforces on open.
  if (record_size == 0 || record_size > kMaxRecordSize || key_length == 0 || key_length >= record_size) {
    return plat::FileError::Other;
  }
  // The key file first: the .D2A's exclusive creation is what makes the
  // index exist, so a racing creator never finds one half made. Writing the
  // identical header again over a key file another creator made is harmless.
  plat::File keys;
  plat::FileError e = plat::OpenFile(base + ".D2I", plat::Access::ReadWrite, plat::Share::ShareAll,
                                     plat::Disposition::OpenAlways, keys);
  if (e != plat::FileError::Ok) return e;
  // An existing key file of at least header size is left as it is. If its sizes differ,
  // IndexFileOpen refuses the pair.
  if (keys.Size() < static_cast<int64_t>(kHeaderSize)) {
    const std::string h = Header("QXI1", record_size, key_length);
    if (!keys.WriteAt(h.data(), h.size(), 0) || !keys.Sync()) return plat::FileError::Other;
  }
  keys.Close();
  plat::File records;
  // CreateNew fails when the .D2A already exists, and that error is what the caller gets.
  e = plat::OpenFile(base + ".D2A", plat::Access::ReadWrite, plat::Share::ShareNone, plat::Disposition::CreateNew,
                     records);
  if (e != plat::FileError::Ok) return e;
  const std::string h = Header("QXA1", record_size, key_length);
  if (!records.WriteAt(h.data(), h.size(), 0) || !records.Sync()) {
    common::LogF("IndexFileCreate", "Error %d writing %s.D2A", errno, base.c_str());
    records.Close();
    // Removing the headerless .D2A lets a later create succeed.
    plat::RemoveFile(base + ".D2A");
    return plat::FileError::Other;
  }
  return plat::FileError::Ok;
}

IndexHandle IndexFileOpen(const std::string& base, IndexAccess access) {
  // A .D2A still without its header is one being created right now (its
  // creator takes the lock just after the exclusive create): try again.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Waits at most 50 × 2 ms = 100 ms while the size still reads 0.
    if (plat::FileSize(base + ".D2A") != 0) break;
    plat::SleepMs(2);
  }
  // On every early nullptr return this handle is destroyed, deleting whatever was opened so far.
  IndexHandle index(new IndexFile);
  index->writable = access == IndexAccess::ReadWrite;
  const plat::Access mode = index->writable ? plat::Access::ReadWrite : plat::Access::Read;
  // Only the .D2A open waits (up to kOpenWaitMs) for another holder. The .D2I is shared with
  // everyone, since the .D2A open decides who may proceed.
  if (plat::OpenFileWaiting(base + ".D2A", mode, plat::Share::ShareRead, plat::Disposition::OpenExistingNoFollow,
                            index->records, kOpenWaitMs) != plat::FileError::Ok) {
    return nullptr;
  }
  if (plat::OpenFile(base + ".D2I", mode, plat::Share::ShareAll, plat::Disposition::OpenExistingNoFollow,
                     index->keys) != plat::FileError::Ok) {
    return nullptr;
  }
  uint32_t size_a = 0, key_a = 0, size_i = 0, key_i = 0;
  if (!ReadHeader(index->records, "QXA1", size_a, key_a) || !ReadHeader(index->keys, "QXI1", size_i, key_i) ||
      size_a != size_i || key_a != key_i) {
    common::LogF("IndexFileOpen", "%s is not an index", base.c_str());
    return nullptr;
  }
  index->record_size = size_a;
  index->key_length = key_a;
  return index;
}

bool IndexFileInsertRecord(IndexFile& index, std::string_view record) {
  if (!index.writable || record.size() != index.record_size) return false;
  const std::string_view key = KeyOf(record, index.key_length);
  if (key.empty()) return false;
  const uint64_t count = WholeUnits(index.records.Size(), index.record_size);
  // The record number is stored in 32 bits in the key entry.
  if (count >= 0xFFFFFFFFu) return false;
  // Appends after the whole records, so a torn tail is overwritten: with a file size of 1140 and
  // 512-byte records, count is 2 and the write goes to 1040.
  const int64_t at = static_cast<int64_t>(kHeaderSize + count * index.record_size);
  // The record is written and flushed before its entry, so an entry never names a record that is
  // not yet on disk.
  if (!index.records.WriteAt(record.data(), record.size(), at) || !index.records.Sync()) return false;

  std::string entry(key);
  entry.resize(index.key_length + 1, '\0');
  PutU32(entry, static_cast<uint32_t>(count));
  PutU32(entry, Check(entry));
  // Counted separately from the records, so a partial entry is overwritten, and an entry lost to a
  // crash leaves its record unnamed.
  const uint64_t entries = WholeUnits(index.keys.Size(), EntrySize(index));
  const int64_t entry_at = static_cast<int64_t>(kHeaderSize + entries * EntrySize(index));
  if (!index.keys.WriteAt(entry.data(), entry.size(), entry_at) || !index.keys.Sync()) {
    common::LogF("IndexFileInsertRecord", "Error %d writing %s", errno, index.keys.path().c_str());
    return false;
  }
  return true;
}

bool IndexFileFindRecord(IndexFile& index, std::string_view key, std::string& out) {
  // A key longer than key_length could never have been stored.
  if (key.empty() || key.size() > index.key_length) return false;
  const size_t entry_size = EntrySize(index);
  const uint64_t records = WholeUnits(index.records.Size(), index.record_size);
  const uint64_t entries = WholeUnits(index.keys.Size(), entry_size);
  // Read the key file in blocks; keep the newest matching entry.
  constexpr size_t kBlockEntries = 512;
  std::vector<char> block(kBlockEntries * entry_size);
  int64_t found = -1;
  for (uint64_t first = 0; first < entries; first += kBlockEntries) {
    const uint64_t n = std::min<uint64_t>(kBlockEntries, entries - first);
    const long want = static_cast<long>(n * entry_size);
    // A short read fails the whole lookup. Only whole entries are requested.
    if (index.keys.ReadAt(block.data(), static_cast<size_t>(want), kHeaderSize + first * entry_size) != want) {
      return false;
    }
    for (uint64_t i = 0; i < n; ++i) {
      const char* e = block.data() + i * entry_size;
      // The NUL right after the key makes the match exact, so "peer-1" does not match "peer-15".
      if (std::memcmp(e, key.data(), key.size()) != 0 || e[key.size()] != '\0') continue;
      // Padded key plus number: the bytes that Check covered at insert.
      const std::string_view body(e, index.key_length + 5);
      if (GetU32(e + index.key_length + 5) != Check(body)) continue;
      const uint32_t number = GetU32(e + index.key_length + 1);
      // Later entries overwrite found, so the newest wins. An entry naming a record beyond the
      // whole records is skipped.
      if (number < records) found = number;
    }
  }
  if (found < 0) return false;
  std::string record(index.record_size, '\0');
  const long got = index.records.ReadAt(record.data(), record.size(),
                                        static_cast<int64_t>(kHeaderSize + found * index.record_size));
  // The record's own key must also match, which catches an entry whose record was later
  // overwritten.
  if (got != static_cast<long>(record.size()) || KeyOf(record, index.key_length) != key) return false;
  // out is assigned only on success, so callers keep their value on false.
  out = std::move(record);
  return true;
}

// reset runs IndexFileDeleter, which deletes the IndexFile.
void IndexFileClose(IndexHandle& index) { index.reset(); }

}  // namespace quibdll
