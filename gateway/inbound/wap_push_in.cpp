// Received WAP push messages: MMS notifications into the notification queue.
#include "gateway/inbound/wap_push_in.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/runtime/library_binding.h"
#include "common/queue/queue_file_writer.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/unique_id.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/statistics.h"
#include "gateway/inbound/inbound.h"
#include "gateway/inbound/mms_parse_in.h"
#include "gateway/inbound/mms_retrieval.h"
#include "gateway/inbound/mms_routing.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {

namespace {

constexpr char kTag[] = "ThreadProcessInboundSMS";
// Longer hexadecimal data is cut to this many octets before decoding.
constexpr size_t kMaxPushOctets = 8192;
constexpr uint8_t kMmsMessageTypeField = 0x8C;
constexpr uint8_t kMmsContentLocationField = 0x83;
constexpr uint8_t kMmsMessageIdField = 0x8B;
// The out texts asked of the SQL store (its limit and the NUL).
constexpr size_t kMaxStoreText = 1025;
constexpr uint8_t kMNotificationInd = 0x82;
constexpr uint8_t kMDeliveryInd = 0x86;
constexpr uint8_t kMReadOrigInd = 0x88;

// A delivery or read report goes where the connection routes received MMS,
// else to the MMS-IN files. False when it could not be written: the inbound
// file is kept and tried again, so no report is lost to a full disk.
// With the SQL store bound: a report that names a peer's id for one of our
// messages is rewritten to name ours, and a message that came in from an
// application provider sends its reports back there. The route given is the
// provider's name when its VASPOUT/<route>/VASP.INI exists below the relay's
// VASPConfigDir, else empty.
std::string RouteFromMessageIds(std::vector<uint8_t>& pdu) {
  // With no SQL store, no Message-ID, a value under two octets or one not beginning with a text
  // character (0x20 to 0x7F), there is no route and the PDU is left as it came.
  const common::SqlApi* api = common::Sql();
  // offset and length cover the whole field including its code octet, so the value starts at
  // offset + 1.
  size_t offset = 0, length = 0;
  if (api == nullptr || !common::LocateMmsHeader(pdu, kMmsMessageIdField, offset, length) ||
      length < 2 || pdu[offset + 1] < 0x20 || pdu[offset + 1] > 0x7F) {
    return "";
  }
  std::string id;
  const uint8_t* pos = pdu.data() + offset + 1;
  if (!common::DecodeTextString(pos, pdu.data() + offset + length, id) || id.empty()) return "";
  char mapped[kMaxStoreText];
  // A mapped id counts only when the lookup reports one, it begins with a printable character, and
  // it differs from the received id regardless of case.
  if (api->sqlMMSRemoteIDGet(id.c_str(), mapped, sizeof mapped) != 0 && mapped[0] >= 0x20 &&
      mapped[0] < 0x7F && !common::EqualsNoCase(mapped, id)) {
    // The field is rebuilt in place; the rest of the PDU moves when the
    // length changes.
    std::vector<uint8_t> field{kMmsMessageIdField};
    // The terminating NUL is copied as the end of the text string. For example, "ab" gives the
    // four octets 0x8B 'a' 'b' 0, which replace the old field's length octets.
    field.insert(field.end(), mapped, mapped + std::strlen(mapped) + 1);
    pdu.erase(pdu.begin() + offset, pdu.begin() + offset + length);
    pdu.insert(pdu.begin() + offset, field.begin(), field.end());
    DebugLogF(kTag, "MMS report Message-ID %s is our %s", id.c_str(), mapped);
    // The local lookup below then uses our id.
    id = mapped;
  }
  char sender[kMaxStoreText], route[kMaxStoreText];
  // Only a result of exactly 1 is accepted. The route must pass the account-name check before it
  // is put into the VASP.INI path.
  if (api->sqlMMSLocalIDGet(id.c_str(), sender, sizeof sender, route, sizeof route) != 1 ||
      !pradlo::IsValidAccountName(route) ||
      !plat::FileExists(pradlo::GetVaspConfigDir() + "VASPOUT/" + route + "/VASP.INI")) {
    return "";
  }
  return route;
}

WapPushResult RouteMmsReport(const SmsMessage& message, const std::vector<uint8_t>& received) {
  // A copy, so the Message-ID rewrite changes only what is routed.
  std::vector<uint8_t> pdu = received;
  std::string setting = RouteFromMessageIds(pdu);
  // The connection's MMSRouting is used only when no provider route was found and the message
  // names its connection.
  if (setting.empty() && !message.ModemName.empty()) {
    setting = pradlo::SMSIniGetProfileString(FormatLinkName(message.ModemName), "MMSRouting");
  }
  std::string routing = ResolveMMSRouting(setting);
  const InboundMms mms{pdu, pdu};
  CheckEmbedSenderAddress(mms, routing);
  MmsRouteResult result = MmsRouteResult::Failed;
  if (!routing.empty()) {
    // The report's recipient is "<number>/TYPE=PLMN", or empty when the number is unknown.
    const std::string to = message.PhoneNumber.empty() ? "" : message.PhoneNumber + "/TYPE=PLMN";
    result = RouteInboundMMSToVASP(routing, to, mms);
  } else if (ParseInboundMMS("", mms)) {
    result = MmsRouteResult::Routed;
  } else {
    DebugLog("ThreadProcessInboundMMS", "ParseInboundMMS failed");
  }
  switch (result) {
    case MmsRouteResult::Routed:
      AddStatistic(kStatMmsInModem, 1);  // once, though a failure is tried again
      return WapPushResult::Complete;
    case MmsRouteResult::Failed:
      return WapPushResult::Incomplete;
    // Leaves the switch to log the routing and set the file aside.
    case MmsRouteResult::Unroutable:
      break;
  }
  DebugLogF(kTag, "MMS report cannot take the routing %s: it is set aside", routing.c_str());
  return WapPushResult::Unroutable;
}

}  // namespace

// Reads pairs until one is not hexadecimal, a single digit is left over, or max octets are read.
// For example, "0A1Fzz" gives {0x0A, 0x1F} and "ABC" gives {0xAB}.
std::vector<uint8_t> HexToBytes(std::string_view hex, size_t max) {
  std::vector<uint8_t> out;
  size_t pos = 0;
  while (pos + 1 < hex.size() && out.size() < max) {
    if (!std::isxdigit(static_cast<unsigned char>(hex[pos])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[pos + 1]))) {
      break;
    }
    out.push_back(common::HexPairToByte(hex, pos));
  }
  return out;
}

std::string BytesToHex(std::span<const uint8_t> bytes) {
  std::string out;
  // Two digits and the terminating NUL. For example, {0x0A, 0xFF} gives "0AFF".
  char buffer[4];
  for (uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X", unsigned{b});
    out += buffer;
  }
  return out;
}

bool DecodeWapPush(const std::vector<uint8_t>& pdu, WapPush& out) {
  // The decoder's three outcomes become a bool. A missing push header and missing headers or data
  // get different log lines.
  switch (common::DecodeWapPush(pdu, out)) {
    case common::WapPushDecode::Ok:
      return true;
    case common::WapPushDecode::NotPush:
      DebugLog(kTag, "WAP Push header is missing");
      return false;
    case common::WapPushDecode::NoHeaders:
      break;
  }
  DebugLog(kTag, "WAP Push data missing");
  return false;
}

std::string GetMMSInQueueDirectory(std::string_view connection) {
  // MMSINQ/ is made first so it can serve as the fallback.
  std::string root = pradlo::GetPrivateDataDirectory() + "MMSINQ/";
  plat::CreateDirectoryPath(root);
  if (connection.empty()) return root;
  std::string name(connection);
  name = common::SanitiseFileNamePart(name);
  std::string dir = root + name + "/";
  // A failed creation is accepted when the directory already exists. Otherwise entries go to
  // MMSINQ/ itself.
  if (!plat::CreateDirectoryPath(dir) && !plat::DirectoryExists(dir)) return root;
  return dir;
}

WapPushResult HandleWapPush(const SmsMessage& message) {
  DebugLog(kTag, "Processing WAP Push Message");
  WapPush push;
  if (!gw::DecodeWapPush(HexToBytes(message.Data, kMaxPushOctets), push)) {
    return WapPushResult::NotHandled;
  }
  // Only MMS content is taken up. Anything else returns NotHandled and goes on to 2-way
  // processing.
  if (!common::EqualsNoCase(push.content_type, common::kMmsContentType)) {
    DebugLogF(kTag, "Content type not processed:  %s", push.content_type.c_str());
    return WapPushResult::NotHandled;
  }
  DebugLog(kTag, "Processing MMS message");

  std::vector<uint8_t> field;
  // The found field begins with its code octet, so the type is field[1]. A size under 2 means no
  // value.
  if (!common::FindMmsHeader(push.body, kMmsMessageTypeField, field) || field.size() < 2) {
    DebugLog(kTag, "MMS Message-type header missing");
    return WapPushResult::NotHandled;
  }
  uint8_t type = field[1];
  // Delivery and read reports are routed at once instead of queued for retrieval.
  if (type == kMDeliveryInd || type == kMReadOrigInd) {
    return RouteMmsReport(message, push.body);
  }
  if (type != kMNotificationInd) {
    DebugLogF(kTag, "MMS Message-type %u invalid, should be m-notification-ind", unsigned{type});
    return WapPushResult::NotHandled;
  }

  if (!common::FindMmsHeader(push.body, kMmsContentLocationField, field) || field.size() < 2) {
    DebugLog(kTag, "MMS Content-location header missing");
    return WapPushResult::NotHandled;
  }
  std::string location;
  const uint8_t* pos = field.data() + 1;
  // The location must begin with a text character, decode to a non-empty string and hold no
  // control character below 32.
  bool valid = field[1] >= 32 && field[1] <= 127 &&
               common::DecodeTextString(pos, field.data() + field.size(), location) &&
               !location.empty();
  for (char c : location) {
    if (static_cast<unsigned char>(c) < 32) valid = false;
  }
  if (!valid) {
    DebugLog(kTag, "MMS Content-location is invalid");
    return WapPushResult::NotHandled;
  }
  DebugLogF(kTag, "MMS Content-location: %s", location.c_str());

  // A duplicate returns Complete, so the inbound file is finished without a second queue entry.
  if (pradlo::MMSNotificationExist(message.ModemName, location)) {
    DebugLogF(kTag, "MMS Notification is a duplicate, discarding...  %s", location.c_str());
    return WapPushResult::Complete;
  }
  // Notification carries the whole MMS body in hexadecimal, so the retrieval thread has the full
  // PDU.
  common::QueueFileText entry("MMSINQ");
  if (!message.PhoneNumber.empty()) entry.Add("To", message.PhoneNumber + "/TYPE=PLMN");
  entry.AddIfSet("ModemName", message.ModemName);
  entry.Add("Notification", BytesToHex(push.body));
  entry.Add("ContentLocation", location);
  std::string path;
  if (!PublishUniqueFile(GetMMSInQueueDirectory(message.ModemName), "Q", entry.text(), false,
                         path)) {
    DebugLog(kTag, "Error creating the MMS notification queue entry");
    return WapPushResult::Incomplete;
  }
  DebugLogF(kTag, "Created %s", path.c_str());
  // Recorded only after the entry is written. A failed write therefore leaves no record, and the
  // retry of the file is not treated as a duplicate.
  pradlo::MMSNotificationAdd(message.ModemName, location);
  // The retrieval thread is started only for a named connection.
  if (!message.ModemName.empty()) StartInboundMMSThread(message.ModemName);
  return WapPushResult::Complete;
}

}  // namespace gw
