// quibdll's keyed files: fixed-size records found by a text key, kept as
// two files beside each other, "<base>.D2A" (the records) and "<base>.D2I"
// (the keys).
//
// Format (ours; numbers 32-bit little-endian):
// - Both files begin with a 16-byte header: the magic "QXA1" (.D2A) or
//   "QXI1" (.D2I), the record size and the key length.
// - .D2A: the records, back to back; record n at 16 + n * record size.
// - .D2I: one entry per record in insertion order: the key, NUL-padded to
//   key length + 1 bytes, the record's number, and a check word over both.
// A record's key is the NUL-terminated text at its start (at most key
// length bytes). An insert writes the record first and its key entry last,
// each flushed, so a torn insert (a partial record or entry, an entry whose
// check fails, an entry naming a record past the end) is ignored by readers
// and overwritten by the next insert. A lookup reads the keys only and then
// the one record, whose own key must match too.
//
// Sharing: an open for writing takes the .D2A's exclusive lock, an open for
// reading its shared lock (platform/file.h OFD locks, so threads and both
// programs exclude each other); each open waits a little for a holder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace quibdll {

struct IndexFile;
struct IndexFileDeleter {
  void operator()(IndexFile* index) const;
};
// An open index; closing it (reset or destruction) drops its lock.
using IndexHandle = std::unique_ptr<IndexFile, IndexFileDeleter>;

enum class IndexAccess { Read, ReadWrite };

// Creates a new, empty index. The .D2A is created exclusively (O_EXCL):
// Exists when it is already there (another caller won; open it instead).
// key_length is 1..record_size - 1. The new index is not left open.
plat::FileError IndexFileCreate(const std::string& base, uint32_t record_size, uint32_t key_length);

// Opens an existing index; nullptr when either file is missing, is not an
// index, or is held by another opener for longer than the wait.
IndexHandle IndexFileOpen(const std::string& base, IndexAccess access);

// Appends record (exactly the record size; its key at its start, 1..key
// length bytes). False on a read-only handle, a wrong size or key, or a
// failed write (the files then hold nothing a reader takes).
bool IndexFileInsertRecord(IndexFile& index, std::string_view record);

// True and the record of key (exact bytes; the newest when inserted more
// than once) in out.
bool IndexFileFindRecord(IndexFile& index, std::string_view key, std::string& out);

// Closes the index (dropping its lock); the handle's destruction does too.
void IndexFileClose(IndexHandle& index);

}  // namespace quibdll
