// Undelivered messages turned into SMS text with a link: each recipient
// that has not fetched a message within the timeout is handed to the
// delivery engine again as an SMS text recipient of the configured route.
#include <cstdio>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/unique_names.h"
#include "relay/delivery/deliver.h"
#include "relay/housekeeping/housekeeping.h"
#include "relay/store/message_records.h"

namespace relay {
namespace {

constexpr char kTag[] = "ConvertUndeliveredMessagesToSMS";
// Routes longer than this are ignored.
constexpr size_t kMaxRoute = 148;
// Timeout used when UndeliverableRouteToSMSTimeout is not positive.
constexpr uint32_t kDefaultTimeoutMinutes = 120;

}  // namespace

// Returns the number of recipients handed to the delivery engine, not the number of files.
uint32_t ConvertUndeliveredIn(const std::string& root, const std::string& route,
                              uint32_t minutes, int64_t now) {
  uint32_t handed = 0;
  StoreVisitor visitor;
  visitor.status_file = [&](const StoreFile& f) {
    const std::string path = f.hour_dir + f.entry.name;
    // This Scanned mark is shared with RetryMMSNotificationsIn; a file marked by either scan is
    // skipped.
    if (pradlo::IniValueIsTrue(pradlo::IniGetString(path, "UndeliveredScan", "Scanned"))) return;
    const int64_t stored = StoredTime(f);
    // A message is due only strictly after its stored time plus the timeout. A negative stored
    // time means none was found, and the file is skipped.
    if (stored < 0 || stored + static_cast<int64_t>(minutes) * 60 >= now) return;
    const std::string sender = pradlo::IniGetString(path, "Message", "Sender");
    std::string original = pradlo::IniGetString(path, "Message", "OriginalMessageID");
    // Without an OriginalMessageID, a random 8-hex-digit id is made once and shared by every
    // recipient of this message.
    if (original.empty()) {
      char id[16];
      std::snprintf(id, sizeof id, "%08X", NextRandomId());
      original = id;
    }
    const std::string stem = f.entry.name.substr(0, f.entry.name.size() - 4);
    bool all_handed = true;
    for (const auto& [recipient, status] : pradlo::IniGetSection(path, "Recipient Status")) {
      if (common::EqualsNoCase(status, "Delivered")) continue;
      std::string pdu;
      // The .MMS next to the status file is read whole again for each recipient.
      if (!plat::ReadWholeFile(f.hour_dir + stem + ".MMS", pdu)) continue;
      DeliveryRequest request;
      // Each hand-off gets its own message number and store id.
      request.message_number = NextRandomId();
      request.store_id = NewStoreId(request.message_number, plat::NowEpochSeconds());
      request.recipients = {recipient + "/TYPE=SMS::" + route};
      request.sender_account = "localsystem-resend";
      request.sender_address = sender;
      request.message_id = original;
      request.pdu.assign(pdu.begin(), pdu.end());
      // The hour is the two characters before hour_dir's trailing separator.
      DebugLogF(kTag, "%s/%s/%s - %s", f.day_name.c_str(),
                f.hour_dir.substr(f.hour_dir.size() - 3, 2).c_str(), f.entry.name.c_str(),
                recipient.c_str());
      std::string error;
      // Only a result of 1 counts as handed on; any other result leaves the file unmarked for the
      // next scan.
      if (DeliverMMSMessage(request, &error) == 1) {
        ++handed;
      } else {
        all_handed = false;
        DebugLogF(kTag, "Not handed on: %s", error.empty() ? "delivery failed" : error.c_str());
      }
    }
    // Marked only when nothing is left to try: a failed hand-off comes back.
    if (all_handed) pradlo::IniWriteString(path, "UndeliveredScan", "Scanned", "Yes");
  };
  WalkStore(root, visitor);
  return handed;
}

void ConvertUndeliveredMessagesToSMS() {
  std::string route = pradlo::QuibIniGetProfileString("QUIB", "UndeliverableRouteToSMS");
  // The route must be non-empty, at most kMaxRoute characters, and equal to its own PathLevel. Its
  // VASPOUT config must also name the SMS protocol, or nothing runs.
  if (route.empty() || route.size() > kMaxRoute || common::PathLevel(route, true) != route) return;
  const std::string protocol =
      pradlo::IniGetString(GetVaspConfigDir() + "VASPOUT/" + route + "/VASP.INI", "VASP", "Protocol");
  if (!common::EqualsNoCase(protocol, "SMS")) return;
  const int32_t value = common::DecimalValue(
      pradlo::QuibIniGetProfileString("QUIB", "UndeliverableRouteToSMSTimeout"));
  // A timeout of 0 or less, or a missing one, gives 120 minutes.
  const uint32_t minutes = value > 0 ? static_cast<uint32_t>(value) : kDefaultTimeoutMinutes;
  ConvertUndeliveredIn(GetQuibDataDirectory(), route, minutes, plat::NowEpochSeconds());
}

}  // namespace relay
