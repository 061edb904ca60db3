// The relay's statistics: six yearly traffic counters
// <private data>/STATS/<KIND>-<year>.CTR and a counter file per outbound
// route <private data>/QUIBROUTE--<route>-<year>.CTR, on the counting
// engines both programs share (common/files/counter_files.h). Counts are kept in
// memory; the supervisor loop writes them back every second
// (FlushTrafficCounters) and closes route files unused for 300 s.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

enum QuibStatisticType : int {
  kMmsInUser = 0,    // MMSIN-USER
  kMmsInVasp = 1,    // MMSIN-VASP
  kMmsOutQuib = 2,   // MMSOUT-QUIB
  kMmsOutVasp = 3,   // MMSOUT-VASP
  kMmsOutSmtp = 4,   // MMSOUT-SMTP
  kMmsRetrieved = 5, // MMSRETRIEVED
};

// Adds n to today's slot of the kind; other values are ignored.
void AddTrafficStatistic(int type, uint32_t n);
// <private data>/QUIBROUTE--<route with ":", "/", "\" as "-">-<year>.CTR
std::string GetLinkCounterFileName(std::string_view route);
// Adds n to today's slot of the route's counter file.
void AddLinkStatistic(std::string_view route, uint32_t n);
// Every second: changed pages written back, idle route files closed.
void FlushTrafficCounters();
// Shutdown: written back and closed.
void CloseTrafficCounters();
// Tests: whether the route's file of this year is open.
bool IsLinkCounterOpen(std::string_view route);

}  // namespace relay
