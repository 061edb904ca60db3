// Encoding and parsing of journal records and checkpoint slots. See the
// header.
#include "common/queue/journal_record.h"

#include <algorithm>
#include <cstring>

#include "common/digest/crc32c.h"

namespace common {
namespace {

constexpr uint32_t kRecordMagic = 0x314E524Au;      // "JRN1" little-endian
constexpr uint32_t kCheckpointMagic = 0x3150434Au;  // "JCP1"

// Put32 and Put64 write the value little-endian, one byte at a time, whatever the host's byte
// order; Get32 and Get64 below read the same order back.
void Put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
void Put64(char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
uint32_t Get32(const char* p) {
  uint32_t v = 0;
  // Each byte goes through unsigned char first, so a byte above 0x7F does not sign-extend into the
  // higher bits.
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return v;
}
uint64_t Get64(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return v;
}

// The check covers head bytes 4 to 15 (length and sequence), then byte 20 onward (kind, the zero
// byte, path size, path), then the payload. It skips the magic and its own field at 16 to 19, and
// needs head_size of at least 20.
uint32_t RecordCheck(const char* head, size_t head_size, const char* payload,
                     size_t payload_size) {
  uint32_t crc = Crc32c(0, head + 4, 12);
  crc = Crc32c(crc, head + 20, head_size - 20);
  return Crc32c(crc, payload, payload_size);
}

}  // namespace

// Builds only the head: kJournalHeaderBytes zeros, then the path. The payload is kept as a view,
// so it must outlive the head until the record is written. Sequence and check stay zero until
// SealJournalRecord.
bool MakeJournalRecord(JournalKind kind, std::string_view relative_path,
                       std::string_view payload, JournalRecordHead& out) {
  if (relative_path.empty() || relative_path.size() > kJournalMaxPath) return false;
  // The total is summed in 64 bits so that an oversized payload is refused below instead of
  // wrapping the 32-bit length field.
  uint64_t total = kJournalHeaderBytes + relative_path.size() + payload.size();
  if (total > 0xFFFFFFFFu) return false;
  out.bytes.assign(kJournalHeaderBytes, '\0');
  out.bytes.append(relative_path);
  out.payload = payload;
  char* p = out.bytes.data();
  Put32(p, kRecordMagic);
  Put32(p + 4, static_cast<uint32_t>(total));
  p[20] = static_cast<char>(kind);
  p[22] = static_cast<char>(relative_path.size() & 0xFF);
  p[23] = static_cast<char>(relative_path.size() >> 8);
  return true;
}

void SealJournalRecord(JournalRecordHead& head, uint64_t seq) {
  char* p = head.bytes.data();
  // The sequence goes in before the check is computed, because the check covers bytes 8 to 15.
  Put64(p + 8, seq);
  Put32(p + 16, RecordCheck(p, head.bytes.size(), head.payload.data(), head.payload.size()));
}

// Refused on short data, wrong magic, a bad length or path size, a kind outside 1..Note, a nonzero
// byte 21, or a check mismatch. out.path and out.payload are views into data.
bool ParseJournalRecord(std::string_view data, JournalRecord& out) {
  if (data.size() < kJournalHeaderBytes) return false;
  const char* p = data.data();
  if (Get32(p) != kRecordMagic) return false;
  uint32_t length = Get32(p + 4);
  // A length past data.size() catches a record cut short at the end of what was read.
  if (length < kJournalHeaderBytes || length > data.size()) return false;
  size_t path_size = static_cast<unsigned char>(p[22]) | size_t{static_cast<unsigned char>(p[23])} << 8;
  if (path_size == 0 || kJournalHeaderBytes + path_size > length) return false;
  uint8_t kind = static_cast<uint8_t>(p[20]);
  if (kind < 1 || kind > static_cast<uint8_t>(JournalKind::Note) || p[21] != 0) return false;
  size_t head_size = kJournalHeaderBytes + path_size;
  if (RecordCheck(p, head_size, p + head_size, length - head_size) != Get32(p + 16)) return false;
  out.kind = static_cast<JournalKind>(kind);
  out.seq = Get64(p + 8);
  out.path = data.substr(kJournalHeaderBytes, path_size);
  out.payload = data.substr(head_size, length - head_size);
  out.size = length;
  return true;
}

// Stops at the first record that fails to parse, breaks the run of sequence numbers, or has
// sequence 0. For example, 7, 8, then a sealed leftover 3 yields only 7 and 8. A zero-filled tail
// fails on the magic.
std::vector<JournalRecord> ReadJournalSegment(std::string_view segment) {
  std::vector<JournalRecord> records;
  size_t at = 0;
  JournalRecord record;
  while (ParseJournalRecord(segment.substr(at), record)) {
    if (!records.empty() && record.seq != records.back().seq + 1) break;
    // Only the first record can reach this with sequence 0, since every later one must equal its
    // predecessor plus one.
    if (record.seq == 0) break;
    records.push_back(record);
    at += record.size;
  }
  return records;
}

bool JournalSegmentCutShort(std::string_view segment) {
  size_t at = 0;
  for (const JournalRecord& record : ReadJournalSegment(segment)) at += record.size;
  const std::string_view rest = segment.substr(at);
  // A rest shorter than a header also counts as cut short, including the case where the records
  // fill the segment exactly.
  if (rest.size() < kJournalHeaderBytes) return true;
  // A header that begins well but claims more than was read.
  return Get32(rest.data()) == kRecordMagic && Get32(rest.data() + 4) > rest.size();
}

std::string EncodeJournalCheckpoint(uint64_t seq) {
  std::string slot(kJournalCheckpointSlotBytes, '\0');
  Put32(slot.data(), kCheckpointMagic);
  Put64(slot.data() + 8, seq);
  Put32(slot.data() + 16, Crc32c(0, slot.data(), 16));
  return slot;
}

uint64_t DecodeJournalCheckpoint(std::string_view image) {
  // Reads the slot at offset 0 and the one at kJournalCheckpointSlotSpacing. The highest valid
  // sequence wins, so one damaged slot leaves the other's value; with none valid the result is 0.
  uint64_t best = 0;
  for (size_t at = 0; at + kJournalCheckpointSlotBytes <= image.size() && at <= kJournalCheckpointSlotSpacing;
       at += kJournalCheckpointSlotSpacing) {
    const char* p = image.data() + at;
    if (Get32(p) != kCheckpointMagic || Crc32c(0, p, 16) != Get32(p + 16)) continue;
    uint64_t seq = Get64(p + 8);
    if (seq > best) best = seq;
  }
  return best;
}

// Keeps the floors of this path with a slot in 0..65535 and merges repeats by maximum, in order of
// first appearance. For example, slot 3 at 10 and at 12, plus slot 5 at 4, give 3→12 and 5→4. Each
// entry is 6 bytes: the slot in two bytes, then the count in four.
std::string EncodeCounterFloors(const std::string& path, const std::vector<CounterFloor>& floors) {
  std::vector<std::pair<int, uint32_t>> slots;
  for (const CounterFloor& floor : floors) {
    if (floor.path != path || floor.slot < 0 || floor.slot > 0xFFFF) continue;
    bool merged = false;
    for (auto& [slot, count] : slots) {
      if (slot == floor.slot) {
        count = std::max(count, floor.count);
        merged = true;
      }
    }
    if (!merged) slots.emplace_back(floor.slot, floor.count);
  }
  std::string payload(slots.size() * 6, '\0');
  char* p = payload.data();
  for (const auto& [slot, count] : slots) {
    p[0] = static_cast<char>(slot & 0xFF);
    p[1] = static_cast<char>(slot >> 8);
    Put32(p + 2, count);
    p += 6;
  }
  return payload;
}

std::vector<std::pair<int, uint32_t>> DecodeCounterFloors(std::string_view payload) {
  std::vector<std::pair<int, uint32_t>> slots;
  // Trailing bytes fewer than 6 are ignored.
  for (size_t at = 0; at + 6 <= payload.size(); at += 6) {
    const char* p = payload.data() + at;
    const int slot = static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8;
    slots.emplace_back(slot, Get32(p + 2));
  }
  return slots;
}

// Each text gets a 4-byte little-endian length before it. For example, {"ab", ""} becomes 02 00 00
// 00 'a' 'b' 00 00 00 00.
std::string EncodeJournalTexts(const std::vector<std::string_view>& texts) {
  std::string payload;
  for (std::string_view text : texts) {
    char length[4];
    Put32(length, static_cast<uint32_t>(text.size()));
    payload.append(length, 4);
    payload.append(text);
  }
  return payload;
}

// False when a length or its text runs past the end; out then keeps the texts read so far. An
// empty payload gives true with no texts.
bool DecodeJournalTexts(std::string_view payload, std::vector<std::string_view>& out) {
  out.clear();
  for (size_t at = 0; at < payload.size();) {
    if (payload.size() - at < 4) return false;
    const uint32_t length = Get32(payload.data() + at);
    at += 4;
    if (payload.size() - at < length) return false;
    out.push_back(payload.substr(at, length));
    at += length;
  }
  return true;
}

}  // namespace common
