// Statistics day counters: messages counted per day in yearly files.
//
// Writes STATS/<KIND>-<year>.CTR for the six traffic kinds, the three queue
// gauges STATS/SMSQSIZE.CTR, SMSINQSIZE.CTR, SMSRCPTQSIZE.CTR (slot 0 only,
// deleted at every start) under the private data directory, and
// <connection>-<year>.CTR there per SMSC connection. The format is
// common/queue/day_counter.h; the status pages read the files. Counts go into pages
// in memory; the supervisor loop writes changed pages back once a second, so
// an update costs no file I/O once the file is open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gw {

enum StatisticKind : int {
  kStatSmsSubmit = 0,
  kStatSmsSent = 1,
  kStatSmsReceived = 2,
  kStatSmsFailed = 3,
  kStatSmsRetry = 4,
  kStatMmsInModem = 5,
  kStatSmsQSize = 6,      // gauge: outbound queue size
  kStatSmsInQSize = 7,    // gauge: received messages waiting
  kStatSmsRcptQSize = 8,  // gauge: received receipts waiting
  kStatKindCount = 9,
};

// Start-up: deletes the three gauge files, forgets every open counter, and
// creates the gauges afresh at zero. When count_queue_files is given (the
// queue code's CountQueueFiles) it is called afterwards to fill the gauges.
void InitStatistics(void (*count_queue_files)() = nullptr);

// Adds value to today's slot of kind (slot 0 for a gauge). Takes only that
// kind's lock; the first update of a kind (or of a new year) opens its file.
// Unknown kinds are ignored.
void AddStatistic(int kind, uint32_t value);
// Subtracts value from the same slot, stopping at 0.
void SubtractStatistic(int kind, uint32_t value);
// Today's value of kind (a gauge's current value) as counted in memory; 0
// while the kind's file has not been opened.
uint32_t GetStatistic(int kind);

// Writes back every changed page (the traffic kinds, the gauges and the
// connection counters) and closes connection counters idle for 300 s.
// Supervisor loop (every second) and shutdown.
void FlushStatistics();
// FlushStatistics, then closes every counter file. Shutdown.
void CloseStatistics();

// <private data>/<connection with ":", "/", "\" as "-">-<year>.CTR
std::string GetLinkCounterFileName(std::string_view connection);
// Adds value to today's slot of the connection's counter file.
void AddLinkStatistic(std::string_view connection, uint32_t value);
// The connection counters alone (part of FlushStatistics / CloseStatistics).
void FlushLinkCounters();
void CloseLinkCounters();

}  // namespace gw
