// Counters, gauges, connection errors and SMPP session flags for the
// status pages.
#include "gateway/submit/web/admin_counters.h"

#include "common/queue/day_counter.h"
#include "common/strings/strings.h"
#include "gateway/core/directories.h"
#include "gateway/core/statistics.h"
#include "gateway/message/connection_status.h"
#include "libs/pradlo/ini_snapshot.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/lock_file.h"

namespace gw {
namespace {

constexpr size_t kMaxErrorText = 250;
constexpr unsigned kAlwaysReadConnections = 201;

bool ReadPage(const std::string& path, common::DayCounterPage& page) {
  // The page is zeroed first, so a missing or unreadable file reads as all-zero counts.
  page.fill(0);
  std::string data;
  if (!plat::ReadWholeFile(path, data)) return false;
  common::DecodeDayCounterPage(reinterpret_cast<const uint8_t*>(data.data()), data.size(), page);
  return true;
}

std::string StatsDirectory() { return pradlo::GetPrivateDataDirectory() + "STATS/"; }

}  // namespace

CounterTotals ReadCounterTotals(const std::function<std::string(int)>& year_file, int year,
                                int month, int day) {
  CounterTotals totals;
  const int d = common::CounterDayOfYear(year, month, day);
  // A date CounterDayOfYear rejects (result 0 or below) gives all-zero totals.
  if (d <= 0) return totals;
  common::DayCounterPage page;
  ReadPage(year_file(year), page);
  totals.today = page[static_cast<size_t>(d - 1)];
  common::DayCounterPage previous;
  bool previous_read = false;
  // There are 30 days counting today (back 0). days7 is today plus the six days before it.
  for (int back = 0; back < 30; ++back) {
    uint32_t value = 0;
    if (d - back >= 1) {
      value = page[static_cast<size_t>(d - back - 1)];
    } else {
      // previous_read is set even when the read fails, so the previous year's file is read at most
      // once. A failed read leaves its zeroed page.
      if (!previous_read) previous_read = ReadPage(year_file(year - 1), previous) || true;
      const int last = common::CounterDaysInYear(year - 1);
      // This maps a day before 1 January into last year's page. With d = 3 and back = 5, d - back
      // is -2, so index 365 - 2 - 1 = 362 is day 363 of a 365-day year. With back = 3 it is day
      // 365.
      value = previous[static_cast<size_t>(last + (d - back) - 1)];
    }
    if (back < 7) totals.days7 += value;
    totals.days30 += value;
  }
  return totals;
}

CounterTotals ReadStatsCounter(std::string_view kind, int year, int month, int day) {
  // The kind must hold both "SMS" and "QSIZE". Such a gauge file has one value and no dates, so
  // the date passed in is ignored.
  if (common::FindNoCase(kind, "SMS") != common::kNone && common::FindNoCase(kind, "QSIZE") != common::kNone) {
    common::DayCounterPage page;
    ReadPage(StatsDirectory() + std::string(kind) + ".CTR", page);
    return CounterTotals{page[0], page[0], page[0]};
  }
  return ReadCounterTotals([&](int y) { return StatsDirectory() + common::DayCounterFileName(kind, y); },
                           year, month, day);
}

CounterTotals ReadConnectionCounter(std::string_view connection, int year, int month, int day) {
  // Each connection name is turned into a file-name form first, and then read with the same
  // day-file naming as the statistics counters.
  const std::string name = common::CounterNameForFile(connection);
  return ReadCounterTotals(
      [&](int y) { return pradlo::GetPrivateDataDirectory() + common::DayCounterFileName(name, y); },
      year, month, day);
}

uint32_t GetSMSQueueSize() {
  // SMSQSIZE is a gauge kind, so the date given here is never used.
  uint32_t size = ReadStatsCounter("SMSQSIZE", 2000, 1, 1).today;
  const std::string root = GetQueueRootDirectory();
  std::vector<plat::DirEntry> dirs;
  plat::ScanDirectory(root, "MMSQ__*", dirs);
  for (const plat::DirEntry& dir : dirs) {
    // Only directories matching MMSQ__* are counted. Each adds its number of *.REQ entries to the
    // gauge.
    if (!dir.is_dir) continue;
    std::vector<plat::DirEntry> files;
    plat::ScanDirectory(root + dir.name + "/", "*.REQ", files);
    size += static_cast<uint32_t>(files.size());
  }
  return size;
}

std::vector<std::string> ConfiguredConnections() {
  std::vector<std::string> names;
  const pradlo::IniSnapshot ini = pradlo::SMSIniGetSnapshot();
  for (unsigned i = 1;; ++i) {
    const std::string name = ini.GetString("ORVIK", "Modem" + std::to_string(i));
    if (!name.empty()) names.push_back(name);
    // Keys up to 201 are always read, so gaps are skipped. Past 201, the first empty key ends the
    // scan. With Modem1 and Modem150 set and Modem202 empty, both names are returned.
    if (name.empty() && i > kAlwaysReadConnections) break;
  }
  return names;
}

std::string ReadConnectionErrorFile(std::string_view connection) {
  std::string text;
  // A missing or unreadable error file gives an empty string.
  if (!plat::ReadWholeFile(ConnectionErrorFilePath(connection), text)) return std::string();
  if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
  // After the 250-byte cap, the text also ends at its first NUL byte, if there is one.
  return text.substr(0, text.find('\0'));
}

std::vector<ActiveClient> ActiveSmppClients(uint32_t& flag_count) {
  const std::string dir = pradlo::GetPrivateDataDirectory() + "SMPPData/ActiveUsers/";
  std::vector<plat::DirEntry> flags;
  plat::ScanDirectory(dir, "*.FLG", flags);
  // Every non-directory flag is counted, including those removed as unheld just below.
  flag_count = 0;
  std::vector<ActiveClient> clients;
  for (const plat::DirEntry& flag : flags) {
    if (flag.is_dir) continue;
    ++flag_count;
    // A flag that could be removed and is now gone had no session, so it is left out of the
    // result.
    if (plat::RemoveIfUnheld(dir + flag.name) && !plat::FileExists(dir + flag.name)) continue;
    // <address>-<port>-<type>-<account>.FLG; the account may hold "-".
    std::string_view name(flag.name);
    // This drops ".FLG".
    name.remove_suffix(4);
    ActiveClient client;
    size_t fields[3];
    size_t from = 0;
    bool ok = true;
    for (size_t& at : fields) {
      at = name.find('-', from);
      if (at == std::string_view::npos) {
        ok = false;
        break;
      }
      from = at + 1;
    }
    // A name with fewer than three dashes, such as "a-b-c", is skipped.
    if (!ok) continue;
    client.address = std::string(name.substr(0, fields[0]));
    client.connection_type = std::string(name.substr(fields[1] + 1, fields[2] - fields[1] - 1));
    client.account = std::string(name.substr(fields[2] + 1));
    clients.push_back(std::move(client));
  }
  return clients;
}

}  // namespace gw
