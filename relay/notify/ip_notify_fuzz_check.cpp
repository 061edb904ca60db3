/*
 * Parses arbitrary bytes as an entry and checks its offset and field limits. It then rebuilds the
 * text as a pass would, keeping everything before the retry lines and appending new ones with the
 * count plus one. Parsing that again must give back the new count and the same offset.
 */
#include "relay/notify/ip_notify_fuzz_check.h"

#include <string>
#include <string_view>

#include "relay/notify/ip_notify.h"

namespace relay {

bool CheckIPNotifyEntryInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const IPNotifyEntry e = ParseIPNotifyEntry(text);
  if (e.retry_offset > text.size()) return false;
  if (e.phone_number.size() > kMaxIpNotifyField || e.message_id.size() > kMaxIpNotifyField ||
      e.original_recipient.size() > kMaxIpNotifyField || e.push_data.size() > kMaxPushDataHex) {
    return false;
  }
  if (PushDataOctets(e.push_data).size() > kMaxPushDatagram) return false;
  // The rewrite a pass makes must read back with the new count.
  std::string rewritten(text.substr(0, e.retry_offset));
  if (e.needs_line_end) rewritten += "\r\n";
  rewritten += IPNotifyRetryLines(e.retry_count + 1, "20260101000000", "20260101000000");
  const IPNotifyEntry again = ParseIPNotifyEntry(rewritten);
  if (e.retry_count < 0x7FFFFFF0u && again.retry_count != e.retry_count + 1) return false;
  // The retry lines must start where they did before, or two bytes later when a CR LF had to be
  // appended first.
  return again.retry_offset == e.retry_offset + (e.needs_line_end ? 2 : 0);
}

}  // namespace relay
