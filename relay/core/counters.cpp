/*
 * Counts relay traffic per day, by kind and by outbound route, on two engines built at their first
 * use. Kinds() maps a QuibStatisticType value to its yearly STATS file. Routes() caches route
 * files keyed by their full file name. Flush and Close act on the kinds first, then on the routes.
 */
#include "relay/core/counters.h"

#include "common/files/counter_files.h"
#include "common/queue/day_counter.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"

namespace relay {
namespace {

common::KindCounters& Kinds() {
  // The six names follow the order of QuibStatisticType, so a type value indexes its name.
  static common::KindCounters kinds(
      {"MMSIN-USER", "MMSIN-VASP", "MMSOUT-QUIB", "MMSOUT-VASP", "MMSOUT-SMTP", "MMSRETRIEVED"},
      6, [] { return pradlo::GetPrivateDataDirectory() + "STATS/"; }, "AddTrafficStatistic");
  return kinds;
}

common::LinkCounterCache& Routes() {
  static common::LinkCounterCache routes("AddLinkStatistic");
  return routes;
}

}  // namespace

void AddTrafficStatistic(int type, uint32_t n) {
  // Negative types stop here; higher ones are passed on, and the test shows that 6 creates no
  // file.
  if (type >= 0) Kinds().Add(static_cast<size_t>(type), n);
}

std::string GetLinkCounterFileName(std::string_view route) {
  return pradlo::GetPrivateDataDirectory() +
         common::DayCounterFileName("QUIBROUTE--" + common::CounterNameForFile(route),
                                    plat::GetLocalTime().year);
}

void AddLinkStatistic(std::string_view route, uint32_t n) {
  plat::LocalTime now = plat::GetLocalTime();
  // The cache key embeds the year, so a new year opens a new file for the route.
  Routes().Add(GetLinkCounterFileName(route), common::CounterSlot(now.year, now.month, now.day),
               n);
}

void FlushTrafficCounters() {
  Kinds().Flush();
  Routes().Flush();
}

void CloseTrafficCounters() {
  Kinds().Close();
  Routes().Close();
}

bool IsLinkCounterOpen(std::string_view route) {
  return Routes().IsOpen(GetLinkCounterFileName(route));
}

}  // namespace relay
