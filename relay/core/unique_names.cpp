#include "relay/core/unique_names.h"

#include <cstdio>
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

std::mutex g_id_mutex;  // both states
bool g_random_seeded = false;
uint32_t g_random = 0;
bool g_view_seeded = false;
uint16_t g_view = 0;

// The first state: from the kernel, so that relays started in the same
// second (sharing one SQL store, or peering) draw different ids; the clock
// only when the kernel gives nothing.
uint32_t RandomIdSeed() {
  uint32_t seed = 0;
  if (!plat::RandomBytes(&seed, sizeof seed)) {
    seed = static_cast<uint32_t>(plat::NowEpochSeconds()) ^ (plat::TickCount() << 10);
  }
  return seed;
}

}  // namespace

uint32_t NextRandomId() {
  std::lock_guard<std::mutex> lock(g_id_mutex);
  if (!g_random_seeded) {
    g_random_seeded = true;
    g_random = RandomIdSeed();
  }
  g_random = g_random * 1345u + 9876543u;
  return g_random;
}

uint32_t NextViewCode() {
  std::lock_guard<std::mutex> lock(g_id_mutex);
  if (!g_view_seeded) {
    g_view_seeded = true;
    g_view = static_cast<uint16_t>(plat::NowEpochSeconds());
  }
  g_view = static_cast<uint16_t>(g_view + 3);
  if (g_view >= 10000) g_view = static_cast<uint16_t>(g_view % 10000);
  unsigned d0 = g_view % 10, d1 = g_view / 10 % 10, d2 = g_view / 100 % 10,
           d3 = g_view / 1000 % 10;
  return d0 * 1000 + d3 * 100 + d1 * 10 + d2;
}

void SetRandomIdStateForTest(uint32_t state) {
  std::lock_guard<std::mutex> lock(g_id_mutex);
  g_random_seeded = true;
  g_random = state;
}

void RestartRandomIdForTest() {
  std::lock_guard<std::mutex> lock(g_id_mutex);
  g_random_seeded = false;
}

void SetViewCounterForTest(uint16_t counter) {
  std::lock_guard<std::mutex> lock(g_id_mutex);
  g_view_seeded = true;
  g_view = counter;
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
