// What the status pages read from disk: day counter totals (today, 7 and
// 30 days, reaching into the previous year's file), the queue gauges, the
// connections of [ORVIK] with their error files, and the SMPP server's
// session flags. Reads STATS/*.CTR, <connection>-<year>.CTR and
// <connection>.ERR in the private data directory (written by the
// statistics and the connection threads) and
// SMPPData/ActiveUsers/*.FLG (held by the SMPP server's sessions).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

struct CounterTotals {
  uint32_t today = 0, days7 = 0, days30 = 0;
};

// Totals of the counter files year_file(year) gives, on the date given.
CounterTotals ReadCounterTotals(const std::function<std::string(int)>& year_file, int year,
                                int month, int day);
// STATS/<kind>-<year>.CTR on the date; a gauge kind (holding "SMS" and
// "QSIZE") reads STATS/<kind>.CTR's first value into all three.
CounterTotals ReadStatsCounter(std::string_view kind, int year, int month, int day);
// <private data>/<connection as file name>-<year>.CTR.
CounterTotals ReadConnectionCounter(std::string_view connection, int year, int month, int day);

// The SMSQSIZE gauge plus the *.REQ files of every MMSQ__* subdirectory of
// the queue root.
uint32_t GetSMSQueueSize();

// The connection names of Modem1, Modem2, ... of [ORVIK]: keys 1 to 201
// always, further ones while set.
std::vector<std::string> ConfiguredConnections();
// The first 250 bytes of the connection's error file; empty when none.
std::string ReadConnectionErrorFile(std::string_view connection);

// One bound SMPP client by its flag file.
struct ActiveClient {
  std::string address, connection_type, account;
};
// Flag files of SMPPData/ActiveUsers: flag_count gets how many there are;
// the result lists those a session holds. A flag nobody holds is deleted
// (only then: Linux would delete a held one too).
std::vector<ActiveClient> ActiveSmppClients(uint32_t& flag_count);

}  // namespace gw
