// The delivery engine: entry checks, recipient classification, the verdict
// and the passes that are built so far (phone recipients of a message or a
// delivery report). Recipients of the other classes are refused at the
// verdict with "Unsupported Recipient: %s" until their pass exists, so no
// message is accepted that could not be delivered.
#include "relay/delivery/deliver.h"

#include <atomic>
#include <cctype>
#include <cstdio>

#include "common/queue_file_writer.h"
#include "common/safe_text.h"
#include "common/strings.h"
#include "common/wap_push.h"
#include "common/wsp_codec.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "platform/thread.h"
#include "relay/core/counters.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/text_utils.h"
#include "relay/core/transaction_log.h"
#include "relay/delivery/phone_pass.h"
#include "relay/delivery/vasp_queue_pass.h"
#include "relay/mms/addresses.h"
#include "relay/routing/outbound_routing.h"

namespace relay {
namespace {

constexpr char kTag[] = "DeliverMMSMessage";
constexpr char kRefusalTag[] = "ThreadProcessConnection";
constexpr size_t kMaxAddress = 511;
constexpr size_t kMaxLine = 1023;

struct Prefix {
  const char* text;
  RecipientKind kind;
};
const Prefix kPrefixes[] = {{"TO:", RecipientKind::kTo},     {"CC:", RecipientKind::kCc},
                            {"BCC:", RecipientKind::kBcc},   {"D-TO:", RecipientKind::kDisplayTo},
                            {"D-CC:", RecipientKind::kDisplayCc}};

// A store id "yyyymmdd/hh/XXXXXXXX", optionally "@" and a plain host.
bool IsValidStoreId(std::string_view id) {
  const size_t at = id.find('@');
  std::string_view base = id.substr(0, at);
  if (base.size() != 20 || base[8] != '/' || base[11] != '/') return false;
  for (size_t i = 0; i < base.size(); ++i) {
    if (i == 8 || i == 11) continue;
    const unsigned char c = static_cast<unsigned char>(base[i]);
    if (i < 11 ? !std::isdigit(c) : !std::isxdigit(c)) return false;
  }
  if (at == std::string_view::npos) return true;
  std::string_view host = id.substr(at + 1);
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '.' && c != '-') return false;
  }
  return true;
}

void Refuse(std::string* error_text, const char* tag, const std::string& text, bool& invalid) {
  const std::string safe = common::PrintableText(text);
  if (error_text != nullptr) *error_text = safe;
  DebugLog(tag, safe.c_str());
  invalid = true;
}

}  // namespace

ParsedLine ParseRecipientLine(std::string_view line) {
  ParsedLine parsed;
  std::string_view rest = line;
  for (const Prefix& p : kPrefixes) {
    if (common::StartsWithNoCase(rest, p.text)) {
      parsed.kind = p.kind;
      rest.remove_prefix(std::string_view(p.text).size());
      break;
    }
  }
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  parsed.address = std::string(rest);
  const size_t type = common::FindNoCase(rest, "/TYPE=");
  if (type != common::kNone) {
    parsed.bare = std::string(rest.substr(0, type - 6));
    parsed.type_text = std::string(rest.substr(type - 6));
    parsed.has_type = true;
  } else {
    parsed.bare = parsed.address;
  }
  return parsed;
}

int DeliverMMSMessage(DeliveryRequest& request, std::string* error_text) {
  if (error_text != nullptr) error_text->clear();
  GetExternalPushFlags();

  DeliveryCall call{request, {}, false, false, 0, 0, 0, {}};
  call.host = GetHostName();
  if (call.host.empty()) call.host = "X";
  if (!request.sender_address.empty()) {
    const std::string override_host = pradlo::QuibIniGetProfileString(
        "HostNameSenderOverride", ParseRecipientLine(request.sender_address).bare);
    if (!override_host.empty()) call.host = override_host;
  }

  std::vector<uint8_t> type;
  if (!common::FindMmsHeader(request.pdu, 0x8C, type) || type.size() != 2) {
    DebugLog(kTag, "MMS Message Type header is missing");
    return 0;
  }
  call.delivery_report = type[1] == 0x86;
  call.read_report = type[1] == 0x87;
  if (!call.delivery_report && !call.read_report && type[1] != 0x80 && type[1] != 0x84) {
    DebugLog(kTag, "MMS Message Type header is invalid");
    return 0;
  }
  if (!IsValidStoreId(request.store_id)) {
    DebugLogF(kTag, "Store id refused: %s", common::PrintableText(request.store_id).c_str());
    return 0;
  }

  // The route of everything an application provider sends.
  std::string route;
  if (IsVaspAccount(request.sender_account)) {
    const std::string account = request.sender_account.substr(5);
    if (common::PathLevel(account, true) != account || account.empty()) {
      if (error_text != nullptr) *error_text = "Account name refused";
      DebugLog(kTag, "Account name refused");
      return 0;
    }
    route = pradlo::IniGetString(GetVaspConfigDir() + "VASPIN/" + account + "/VASP.INI", "VASP",
                                 "MMSRouting");
    if (route.size() > 250) route.clear();
  }
  if (!route.empty()) {
    if (common::EqualsNoCase(route, "~MMSIN") || route.find('@') != std::string::npos ||
        common::StartsWithNoCase(route, "localuser:")) {
      DebugLogF(kTag, "Route %s is not available in this relay", common::PrintableText(route).c_str());
      if (error_text != nullptr) *error_text = "Unsupported Recipient: " + common::PrintableText(route);
      return 0;
    }
    std::string suffix;
    if (common::EqualsNoCase(route, "Direct")) {
      suffix = "/TYPE=PLMN";
    } else if (common::EqualsNoCase(route, "WAPPush")) {
      suffix = "/TYPE=WAPP";
    } else if (common::EqualsNoCase(route, "SMSPush")) {
      suffix = "/TYPE=SMSP";
    } else {
      suffix = "/TYPE=VASP:" + route;
    }
    for (std::string& line : request.recipients) {
      if (line.empty()) continue;
      const size_t at = common::FindNoCase(line, "/TYPE=");
      if (at != common::kNone) line.erase(at - 6);
      line += suffix;
    }
  }

  // Classification.
  bool invalid = false;
  size_t deliverable = 0;
  for (std::string& line : request.recipients) {
    if (line.empty()) continue;
    ParsedLine parsed = ParseRecipientLine(line);
    if (parsed.kind == RecipientKind::kDisplayTo || parsed.kind == RecipientKind::kDisplayCc) continue;
    ++call.counted;
    if (line.size() > kMaxLine || parsed.address.size() > kMaxAddress) {
      Refuse(error_text, kTag, "Invalid Recipient: " + line.substr(0, kMaxLine), invalid);
      continue;
    }
    if (parsed.has_type) {
      std::string_view cls = std::string_view(parsed.type_text).substr(6);
      if (common::StartsWithNoCase(cls, "PLMN")) {
        DebugLog(kTag, "Found Phone Recip");
        ++call.phone;
        ++deliverable;
      } else if (common::StartsWithNoCase(cls, "DENY")) {
        Refuse(error_text, kRefusalTag, "Unsupported Recipient: " + parsed.bare, invalid);
      } else if (common::StartsWithNoCase(cls, "VASP:")) {
        std::string_view routes = cls.substr(5);
        bool plain = !routes.empty();
        // Each route names a directory of the route workers.
        for (size_t from = 0; plain && from <= routes.size();) {
          size_t colon = routes.find(':', from);
          if (colon == std::string_view::npos) colon = routes.size();
          std::string_view one = routes.substr(from, colon - from);
          plain = !one.empty() && common::PathLevel(one, true) == one;
          from = colon + 1;
        }
        if (!plain) {
          Refuse(error_text, kRefusalTag, "Invalid Recipient: " + line, invalid);
          continue;
        }
        DebugLogF(kTag, "Found VASP Recip - %s", common::PrintableText(routes).c_str());
        ++call.route;
        ++deliverable;
      } else if (common::StartsWithNoCase(cls, "WAPP") || common::StartsWithNoCase(cls, "SMSP") ||
                 common::StartsWithNoCase(cls, "SMS::")) {
        // Known classes whose passes are not built yet.
        DebugLogF(kTag, "No delivery pass for %s recipients yet",
                  common::PrintableText(cls.substr(0, 5)).c_str());
        Refuse(error_text, kRefusalTag, "Unsupported Recipient: " + parsed.bare, invalid);
      } else {
        Refuse(error_text, kRefusalTag, "Invalid Recipient: " + line, invalid);
      }
    } else if (parsed.address.find('@') != std::string::npos) {
      DebugLog(kTag, "No delivery pass for e-mail recipients yet");
      Refuse(error_text, kRefusalTag, "Unsupported Recipient: " + parsed.address, invalid);
    } else if (!parsed.address.empty()) {
      Refuse(error_text, kTag, "Invalid Recipient: " + line, invalid);
    }
  }
  if (invalid || deliverable == 0) {
    DebugLog(kTag, "Invalid recips or no recips");
    return 0;
  }
  if (call.read_report) {
    DebugLog(kTag, "No delivery pass for read reports to phone recipients yet");
    if (error_text != nullptr) *error_text = "Unsupported Recipient: read report";
    return 0;
  }

  common::QueueFileBatch batch;
  bool ok = true;
  if (call.phone > 0) {
    ok = call.delivery_report ? DeliveryReportPass(call, batch) : PhonePass(call, batch);
  }
  if (call.route > 0 && !VaspQueuePass(call, batch)) ok = false;
  if (!batch.Commit()) {
    DebugLogF(kTag, "Commit of the delivered files failed (errno %d)", errno);
    ok = false;
  }
  if (!call.delivery_report) AppendStatusSections(call);
  return ok ? 1 : 0;
}

void AccountingStep(const DeliveryCall& call) {
  AddTrafficStatistic(IsVaspAccount(call.request.sender_account) ? kMmsInVasp : kMmsInUser, 1);
  AddTrafficStatistic(kMmsOutQuib, 1);
}

}  // namespace relay
