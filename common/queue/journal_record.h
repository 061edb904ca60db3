// The on-disk form of the journal of accepted messages (common/queue/journal.h):
// its records and its checkpoint slots. Pure encoding, no I/O.
//
// A record, little-endian:
//   0  magic "JRN1"           4  length of the whole record
//   8  sequence number       16  CRC32C over bytes 4..16 and 20..length
//  20  kind                  21  0
//  22  path length           24  path, then the payload
// The path is relative to the journal's root (the data directory). The
// payload is the file's bytes for Published, the new relative path for
// Moved, nothing for Done, and for CounterFloor (a day counter file written
// in place, quota_files.h) six bytes a day slot: the slot (16 bits) and the
// count it held at least (32 bits); for Note (a record the journal does not
// act on: recovery hands it back to the program that wrote it) that
// program's bytes. Records follow each other without gaps; a
// segment's records are read from its start while each is whole, its check
// value matches and its sequence number is the one before plus one: zeros,
// a torn record or an older record left from the segment's earlier use end
// the segment.
//
// A checkpoint slot: magic "JCP1", 4 zero bytes, the sequence number up to
// which every record's file is durable in place, CRC32C over bytes 0..16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

enum class JournalKind : uint8_t {
  Published = 1, Done = 2, Moved = 3, CounterFloor = 4, Note = 5
};

// A day slot of a counter file and the count it held after a charge: a day
// counter only grows, so its durable state is "at least this" and replaying
// it never takes back a later count (of this program or the other one).
struct CounterFloor {
  std::string path;  // full path of the counter file
  int slot = 0;
  uint32_t count = 0;
};

// The payload of a CounterFloor record for the floors of one path (others
// skipped), each slot once with its highest count; and back.
std::string EncodeCounterFloors(const std::string& path, const std::vector<CounterFloor>& floors);
std::vector<std::pair<int, uint32_t>> DecodeCounterFloors(std::string_view payload);

// A list of byte strings as one payload (a Note's), each with its 32-bit
// length; and back. False when payload is not such a list.
std::string EncodeJournalTexts(const std::vector<std::string_view>& texts);
bool DecodeJournalTexts(std::string_view payload, std::vector<std::string_view>& out);

inline constexpr size_t kJournalHeaderBytes = 24;
inline constexpr size_t kJournalMaxPath = 4096;
inline constexpr size_t kJournalCheckpointSlotBytes = 20;
// Two slots written in turn, each in a sector of its own.
inline constexpr size_t kJournalCheckpointSlotSpacing = 512;

// The header and path of a record; the sequence number and the check value
// are filled by Seal when the record's place in the journal is known.
struct JournalRecordHead {
  std::string bytes;     // kJournalHeaderBytes + path
  std::string_view payload;
  size_t size() const { return bytes.size() + payload.size(); }
};

// False when path is empty or longer than kJournalMaxPath, or the record
// would exceed 4 GiB.
bool MakeJournalRecord(JournalKind kind, std::string_view relative_path,
                       std::string_view payload, JournalRecordHead& out);
// Writes seq and the check value (over head and payload) into head.
void SealJournalRecord(JournalRecordHead& head, uint64_t seq);

struct JournalRecord {
  JournalKind kind = JournalKind::Done;
  uint64_t seq = 0;
  std::string_view path;
  std::string_view payload;
  size_t size = 0;  // bytes the record takes
};

// Parses the record at the start of data: false when it is not a whole
// record with a matching check value.
bool ParseJournalRecord(std::string_view data, JournalRecord& out);
// The records of a segment's image from its start, while each is whole, valid
// and numbered one after the previous (views into segment).
std::vector<JournalRecord> ReadJournalSegment(std::string_view segment);
// True when the records of segment run up to its end: the last one is cut
// off or fewer bytes than a header are left, so a longer read of the same
// file may hold more of them. False when they end at bytes that are no
// record, whatever follows.
bool JournalSegmentCutShort(std::string_view segment);

std::string EncodeJournalCheckpoint(uint64_t seq);
// The highest sequence number of a valid slot in image (both slots), 0
// when none is valid.
uint64_t DecodeJournalCheckpoint(std::string_view image);

}  // namespace common
