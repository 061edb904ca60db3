// The IP notification queue.
#include "relay/notify/ip_notify.h"

#include <cstdio>

#include "common/queue/queue_file_claim.h"
#include "common/runtime/process_state.h"
#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/thread_frame.h"
#include "relay/store/message_records.h"

namespace relay {
namespace {

constexpr char kTag[] = "ThreadProcessIPNotifyQ";
constexpr int64_t kMaxAgeMinutes = 1440;
constexpr uint32_t kMaxIntervalMinutes = 10;
constexpr size_t kMaxTimestamp = 14;

std::string Limited(std::string_view value, size_t limit) {
  return std::string(value.substr(0, std::min(value.size(), limit)));
}

std::string IpNotifyDirectory() {
  std::string dir = pradlo::GetProgramDataDirectory();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "IPNOTIFY/";
}

// Sends one datagram from port 9200 (shared with the gateway's pushes); a
// port that cannot be had is logged and the datagram goes from another.
void SendDatagram(const std::string& address_text, const std::vector<uint8_t>& octets) {
  uint32_t address = 0;
  if (!common::ParseDottedQuad(address_text, &address)) {
    DebugLogF(kTag, "Invalid IP address %s", address_text.c_str());
    return;
  }
  int err = 0;
  plat::Socket socket = plat::UdpBind(0, kIpNotifySourcePort, &err, true);
  if (socket == plat::kInvalidSocket) {
    DebugLogF(kTag, "Unable to bind UDP port %u (error %d)", kIpNotifySourcePort, err);
    socket = plat::UdpBind(0, 0, &err, false);
    if (socket == plat::kInvalidSocket) return;
  }
  if (!plat::UdpSendTo(socket, address, kIpNotifyDestinationPort, octets.data(), octets.size(),
                       &err)) {
    DebugLogF(kTag, "Error %d sending to %s", err, address_text.c_str());
  }
  plat::CloseSocket(socket);
}

// One claimed entry; true when it should be deleted.
bool HandleEntry(plat::File& file, const std::string& name, int64_t now, uint32_t& sent) {
  std::string text;
  if (!file.ReadAll(text)) return false;
  const IPNotifyEntry entry = ParseIPNotifyEntry(text);
  if (entry.retry_count != 0 &&
      !IsIPNotifyRetryDue(entry.retry_count, ParseTimestamp(entry.last_retry_time), now)) {
    return false;
  }
  if (!entry.message_id.empty()) {
    if (IsRecipientNoLongerPending(entry.original_recipient, entry.message_id)) {
      DebugLogF(kTag, "%s: %s no longer pending for %s", name.c_str(),
                entry.original_recipient.c_str(), entry.message_id.c_str());
      return true;
    }
  } else if (entry.retry_count != 0) {
    return true;  // a report goes once
  }
  const common::CalendarTime first = ParseTimestamp(entry.first_attempt_time);
  if (entry.retry_count != 0 && first.year > 2000 &&
      now - common::EpochFromLocal(first) > kMaxAgeMinutes * 60) {
    DebugLogF(kTag, "%s: no retrieval within 24 hours, given up", name.c_str());
    return true;
  }

  std::string address;
  if (pradlo::GetIpNotifyUrl(entry.phone_number, &address)) {
    SendDatagram(address, PushDataOctets(entry.push_data));
    DebugLogF(kTag, "Sent IP notification for %s to %s", entry.phone_number.c_str(),
              address.c_str());
    ++sent;
  }
  const std::string stamp = FormatTimestamp(common::LocalFromEpoch(now));
  std::string lines = entry.needs_line_end ? "\r\n" : "";
  lines += IPNotifyRetryLines(entry.retry_count + 1, stamp,
                              entry.first_attempt_time.empty() ? stamp : entry.first_attempt_time);
  if (!common::RewriteClaimedFile(file, static_cast<int64_t>(entry.retry_offset), lines)) {
    DebugLogF(kTag, "Error updating %s", name.c_str());
  }
  return false;
}

}  // namespace

IPNotifyEntry ParseIPNotifyEntry(std::string_view text) {
  IPNotifyEntry entry;
  entry.retry_offset = text.size();
  size_t pos = 0;
  bool retry_seen = false;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = text.size();
    std::string_view line = text.substr(pos, std::min(end - pos, kMaxIpNotifyLine));
    const size_t line_start = pos;
    pos = end;
    if (ended) pos += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    if (line.empty()) {
      if (!retry_seen) entry.retry_offset = line_start;
      break;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
    if (common::EqualsNoCase(key, "PhoneNumber")) {
      entry.phone_number = Limited(value, kMaxIpNotifyField);
    } else if (common::EqualsNoCase(key, "OriginalRecipient")) {
      entry.original_recipient = Limited(value, kMaxIpNotifyField);
    } else if (common::EqualsNoCase(key, "PushData")) {
      entry.push_data = Limited(value, kMaxPushDataHex);
    } else if (common::EqualsNoCase(key, "MessageID")) {
      entry.message_id = Limited(value, kMaxIpNotifyField);
    } else if (common::EqualsNoCase(key, "RetryCount")) {
      if (!retry_seen) entry.retry_offset = line_start;
      retry_seen = true;
      const int32_t count = common::DecimalValue(value);
      entry.retry_count = count < 0 ? 0 : static_cast<uint32_t>(count);
    } else if (common::EqualsNoCase(key, "LastRetryTime")) {
      entry.last_retry_time = Limited(value, kMaxTimestamp);
    } else if (common::EqualsNoCase(key, "FirstAttemptTime")) {
      entry.first_attempt_time = Limited(value, kMaxTimestamp);
    }
  }
  entry.needs_line_end = entry.retry_offset == text.size() && !text.empty() &&
                         text.back() != '\n' && text.back() != '\r';
  return entry;
}

std::string IPNotifyRetryLines(uint32_t count, std::string_view last, std::string_view first) {
  return "RetryCount=" + std::to_string(count) + "\r\nLastRetryTime=" + std::string(last) +
         "\r\nFirstAttemptTime=" + std::string(first) + "\r\n";
}

common::CalendarTime ParseTimestamp(std::string_view text) {
  common::CalendarTime t;
  t.year = 2000;
  t.month = 1;
  t.day = 1;
  t.day_of_week = 0;
  if (text.size() < kMaxTimestamp) return t;
  for (size_t i = 0; i < kMaxTimestamp; ++i) {
    if (text[i] < '0' || text[i] > '9') return t;
  }
  auto field = [&](size_t at, size_t width) {
    int value = 0;
    for (size_t i = at; i < at + width; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  t.year = field(0, 4);
  t.month = field(4, 2);
  t.day = field(6, 2);
  t.hour = field(8, 2);
  t.minute = field(10, 2);
  t.second = field(12, 2);
  return t;
}

std::string FormatTimestamp(const common::CalendarTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

bool IsIPNotifyRetryDue(uint32_t count, const common::CalendarTime& last, int64_t now) {
  if (count == 0 || last.year == 0) return true;
  const uint32_t minutes = std::min(count, kMaxIntervalMinutes);
  return now >= common::EpochFromLocal(last) + static_cast<int64_t>(minutes) * 60;
}

bool IsRecipientNoLongerPending(std::string_view recipient, std::string_view message_id) {
  const std::string id = StoreIdOf(message_id);
  if (id.empty() || recipient.empty()) return true;
  const std::string status = pradlo::IniGetString(StatusRecordPath(id), "Recipient Status",
                                                  std::string(recipient));
  return !common::EqualsNoCase(Limited(status, kMaxIpNotifyField), "Pending");
}

std::vector<uint8_t> PushDataOctets(std::string_view hex) {
  std::vector<uint8_t> octets;
  for (size_t i = 0; i < hex.size() && octets.size() < kMaxPushDatagram; i += 2) {
    if (!common::IsHexDigit(hex[i])) break;
    int value = common::HexDigitValue(hex[i]);
    if (i + 1 < hex.size() && common::IsHexDigit(hex[i + 1])) {
      value = value << 4 | common::HexDigitValue(hex[i + 1]);
    } else {
      octets.push_back(static_cast<uint8_t>(value));
      break;
    }
    octets.push_back(static_cast<uint8_t>(value));
  }
  return octets;
}

uint32_t ProcessIPNotifyQueue(int64_t now) {
  const std::string dir = IpNotifyDirectory();
  std::vector<plat::DirEntry> entries;
  if (!plat::ScanDirectory(dir, "*.IPN", entries)) return 0;
  uint32_t sent = 0;
  for (const plat::DirEntry& e : entries) {
    if (common::StopRequested()) break;
    if (e.is_dir) continue;
    plat::File file;
    if (common::ClaimQueueFile(dir + e.name, file) != common::ClaimResult::Claimed) continue;
    if (HandleEntry(file, e.name, now, sent)) {
      common::DeleteClaimedFile(file);
    } else {
      file.Close();
    }
  }
  return sent;
}

void ThreadProcessIPNotifyQ() {
  ThreadFrame frame(kTag);
  while (!common::StopRequested()) {
    ProcessIPNotifyQueue(plat::NowEpochSeconds());
    for (uint32_t waited = 0; waited < kIpNotifyPassMs && !common::StopRequested(); waited += 100) {
      plat::SleepMs(100);
    }
  }
}

}  // namespace relay
