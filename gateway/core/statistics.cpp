// Statistics day counters: the gateway's kinds and connection counters on
// the counting engines both programs share (common/files/counter_files.h).
#include "gateway/core/statistics.h"

#include "common/files/counter_files.h"
#include "common/queue/day_counter.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"

namespace gw {
namespace {

// A function-local static, so it is built on the first call and its construction is thread-safe
// even when several threads count at once.
common::KindCounters& Kinds() {
  static common::KindCounters kinds(
      {"SMSSUBMIT", "SMSSENT", "SMSRECEIVED", "SMSFAILED", "SMSRETRY", "MMSIN-MODEM",
       "SMSQSIZE", "SMSINQSIZE", "SMSRCPTQSIZE"},
      kStatSmsQSize, [] { return pradlo::GetPrivateDataDirectory() + "STATS/"; },
      "AddStatistic");
  return kinds;
}

common::LinkCounterCache& Links() {
  static common::LinkCounterCache links("AddLinkStatistic");
  return links;
}

}  // namespace

// Resets the kinds, then adds 0 to each kind from kStatSmsQSize up to kStatKindCount. After that,
// the optional callback counts the queue files.
void InitStatistics(void (*count_queue_files)()) {
  Kinds().Reset();
  for (int kind = kStatSmsQSize; kind < kStatKindCount; ++kind) AddStatistic(kind, 0);
  if (count_queue_files != nullptr) count_queue_files();
}

// Negative kinds are ignored here and in SubtractStatistic, and GetStatistic reports 0 for them.
void AddStatistic(int kind, uint32_t value) {
  if (kind >= 0) Kinds().Add(static_cast<size_t>(kind), value);
}

void SubtractStatistic(int kind, uint32_t value) {
  if (kind >= 0) Kinds().Subtract(static_cast<size_t>(kind), value);
}

uint32_t GetStatistic(int kind) {
  return kind >= 0 ? Kinds().Get(static_cast<size_t>(kind)) : 0;
}

void FlushStatistics() {
  Kinds().Flush();
  FlushLinkCounters();
}

// Flushes first so that counts added since the last flush reach the files before both engines
// close.
void CloseStatistics() {
  FlushStatistics();
  Kinds().Close();
  CloseLinkCounters();
}

// The name includes the current local year, so one connection's counts go to a new file once the
// year changes.
std::string GetLinkCounterFileName(std::string_view connection) {
  return pradlo::GetPrivateDataDirectory() +
         common::DayCounterFileName(common::CounterNameForFile(connection),
                                    plat::GetLocalTime().year);
}

void AddLinkStatistic(std::string_view connection, uint32_t value) {
  std::string path = GetLinkCounterFileName(connection);
  plat::LocalTime now = plat::GetLocalTime();
  // The slot is today's year, month and day, so each call adds to today's count in this year's
  // file.
  Links().Add(path, common::CounterSlot(now.year, now.month, now.day), value);
}

void FlushLinkCounters() { Links().Flush(); }

void CloseLinkCounters() { Links().Close(); }

}  // namespace gw
