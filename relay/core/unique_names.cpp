#include "relay/core/unique_names.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

#include "common/files/unique_file.h"
#include "common/queue/day_counter.h"
#include "common/queue/queue_file_writer.h"
#include "common/strings/safe_text.h"
#include "platform/random.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"

namespace relay {
namespace {

std::mutex g_test_mutex;  // the queued values of tests
std::deque<uint32_t> g_queued_ids;
std::deque<uint32_t> g_queued_codes;

// size bytes from the kernel. Should it ever refuse (it does not once the
// system has booted), the ids must still differ: a mix of the clocks and a
// counter stands in, and the first such draw is logged.
void DrawRandom(void* out, size_t size) {
  if (plat::RandomBytes(out, size)) return;
  static std::atomic<uint64_t> counter{0};
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) DebugLog("NextRandomId", "The kernel's random source failed; ids drawn from the clock");
  uint64_t x = (static_cast<uint64_t>(plat::NowEpochSeconds()) << 32) ^ plat::TickCount() ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  auto* bytes = static_cast<uint8_t*>(out);
  for (size_t i = 0; i < size; ++i) {
    if (i % 8 == 0) {  // splitmix64
      x += 0x9E3779B97F4A7C15ull;
      x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
      x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
      x ^= x >> 31;
    }
    bytes[i] = static_cast<uint8_t>(x >> (8 * (i % 8)));
  }
}

bool TakeQueued(std::deque<uint32_t>& queue, uint32_t& out) {
  std::lock_guard<std::mutex> lock(g_test_mutex);
  if (queue.empty()) return false;
  out = queue.front();
  queue.pop_front();
  return true;
}

}  // namespace

uint32_t NextRandomId() {
  uint32_t id = 0;
  if (!TakeQueued(g_queued_ids, id)) DrawRandom(&id, sizeof id);
  return id;
}

uint32_t NextViewCode() {
  uint32_t code = 0;
  if (TakeQueued(g_queued_codes, code)) return code;
  // 16 bits at a time, the values past the last whole 10000 drawn again, so
  // that no code is likelier than another.
  constexpr uint16_t kLimit = 60000;
  uint16_t value = 0;
  do {
    DrawRandom(&value, sizeof value);
  } while (value >= kLimit);
  return value % 10000u;
}

uint64_t NextRandomBits() {
  uint64_t value = 0;
  DrawRandom(&value, sizeof value);
  return value;
}

void QueueRandomIdsForTest(std::vector<uint32_t> ids) {
  std::lock_guard<std::mutex> lock(g_test_mutex);
  g_queued_ids.assign(ids.begin(), ids.end());
}

void QueueViewCodesForTest(std::vector<uint32_t> codes) {
  std::lock_guard<std::mutex> lock(g_test_mutex);
  g_queued_codes.assign(codes.begin(), codes.end());
}

bool CreateUniqueFile(const std::string& dir, std::string_view extension, plat::File& out,
                      std::string& path) {
  return common::CreateUniqueFileWith(dir, "", extension, NextRandomId, out, path);
}

bool PublishUniqueFile(const std::string& dir, std::string_view extension,
                       std::string_view data, std::string& path, common::QueueFileBatch* batch) {
  if (batch == nullptr) return common::PublishUniqueFileWith(dir, "", extension, data, NextRandomId, path);
  return batch->PlaceNew(dir, data, [extension] { return common::UniqueName("", NextRandomId(), extension); },
                         path);
}

std::string SarRequestFileName(std::string_view key, uint8_t reference, unsigned count,
                               unsigned number) {
  char tail[48];
  std::snprintf(tail, sizeof tail, "-%x-%u-%u.req", static_cast<unsigned>(reference), count,
                number);
  return "SAR-" + common::CounterNameForFile(key) + tail;
}

bool PublishSarRequestFiles(const std::string& dir, std::string_view key, uint8_t reference,
                            unsigned count,
                            const std::function<std::string(uint8_t, unsigned)>& text_of,
                            std::vector<std::string>& paths, common::QueueFileBatch* batch) {
  paths.clear();
  // Placing or publishing a segment makes a missing directory itself.
  for (unsigned tries = 0; tries < 256; ++tries, ++reference) {
    // The reference asked for is nearly always free: its first name is
    // then not looked for, its placement (which never replaces a file)
    // tells. The others, and every name of a later reference, are looked
    // for first, so a set never starts beside a taken name.
    const unsigned first_looked_for = tries == 0 ? 2 : 1;
    bool taken = false;
    for (unsigned n = first_looked_for; n <= count && !taken; ++n) {
      taken = plat::FileExists(dir + SarRequestFileName(key, reference, count, n));
    }
    if (taken) continue;
    for (unsigned n = 1; n <= count; ++n) {
      std::string name = SarRequestFileName(key, reference, count, n);
      plat::FileError result = batch != nullptr ? batch->Place(dir, name, text_of(reference, n))
                                                : common::PublishQueueFile(dir, name, text_of(reference, n));
      if (result == plat::FileError::Exists && n < first_looked_for) {
        taken = true;  // nothing of this set was placed
        break;
      }
      if (result != plat::FileError::Ok) {
        // Another writer took a name since the check: the segments already
        // queued stay (the gateway holds them until the set is complete or
        // too old); the set goes on under a new reference only when the name
        // was taken.
        DebugLogF("CreateSarRequestFile", "Error creating %s%s", dir.c_str(), name.c_str());
        if (result != plat::FileError::Exists) return false;
        paths.clear();
        taken = true;
        break;
      }
      paths.push_back(dir + name);
    }
    if (!taken) return true;
  }
  // The gateway still holds a set under every reference: the caller leaves
  // this one to its retry.
  DebugLogF("CreateSarRequestFile", "All 256 references of %s are taken in %s: the set is not queued",
            common::PrintableText(key).c_str(), dir.c_str());
  return false;
}

}  // namespace relay
