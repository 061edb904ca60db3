// SMS text recipients; see sms_text_pass.h.
#include "relay/delivery/sms_text_pass.h"

#include <cstdio>

#include "common/strings/placeholders.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/transaction_log.h"
#include "relay/core/unique_names.h"
#include "relay/mms/addresses.h"
#include "relay/mms/delivery_pdus.h"
#include "relay/notify/gateway_sms.h"
#include "relay/routing/numbering.h"
#include "relay/store/message_records.h"

namespace relay {
namespace {

constexpr char kTag[] = "DeliverMMSMessage";
// The three placeholders are filled in by SmsViewText.
constexpr char kDefaultText[] =
    "Multimedia message from @@PhoneNumber@@.  To view, go to @@Server@@ and enter code number "
    "@@Code@@.";
// Applied to the setting before its placeholders are replaced, so the sent text can be longer.
constexpr size_t kMaxText = 1024;

// An optional single leading '+' followed by at least one ASCII digit; "" and "+" are both false.
bool IsPhoneNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A view code whose view of this address is not taken: its page (".HDR")
// and its record (".INI") belong to an older message, whose recipient must
// not be sent this one's code, nor its record rewritten. At most 1,000
// codes more than the first are drawn.
bool FreeView(const std::string& address, uint32_t& code, std::string& view_id, std::string& view_path) {
  constexpr int kMoreDraws = 1000;
  // Draws 0 to kMoreDraws inclusive make 1,001 codes in all. On failure the outputs hold the last
  // draw's values.
  for (int draw = 0; draw <= kMoreDraws; ++draw) {
    code = NextViewCode();
    view_id = MmsSmsViewId(code, address);
    view_path = GetMmsSmsDataDirectory() + view_id;
    if (!plat::FileExists(view_path + ".HDR") && !plat::FileExists(view_path + ".INI")) return true;
  }
  return false;
}

}  // namespace

std::string SmsViewText(std::string_view sms_text_setting, std::string_view sender,
                        std::string_view server, uint32_t code) {
  // An empty setting takes the default; a set one is cut to its first kMaxText characters.
  std::string text(sms_text_setting.empty() ? std::string_view(kDefaultText)
                                            : sms_text_setting.substr(0, kMaxText));
  char digits[8];
  // The code shows as its last four digits, zero-padded: 42 gives "0042" and 123456 gives "3456".
  std::snprintf(digits, sizeof digits, "%04u", code % 10000);
  common::ReplacePlaceholder(text, "@@PhoneNumber@@", sender);
  common::ReplacePlaceholder(text, "@@Server@@", server);
  common::ReplacePlaceholder(text, "@@Code@@", digits);
  return text;
}

size_t SmsTextPass(DeliveryCall& call) {
  DeliveryRequest& r = call.request;
  const AddressSettings numbering = NumberingSettings();
  // The text names the sender's address before its account, while the log's who prefers the
  // account.
  const std::string sender = r.sender_address.empty() ? r.sender_account : r.sender_address;
  const std::string& who = r.sender_account.empty() ? r.sender_address : r.sender_account;
  std::vector<uint8_t> report;
  // A report is wanted only when header 0x86 is found with exactly two octets and its second is
  // 0x80.
  const bool wants_report = common::FindMmsHeader(r.pdu, 0x86, report) && report.size() == 2 &&
                            report[1] == 0x80;
  const std::string subject = SubjectText(r.pdu);
  WebPageWriter writer = GetWebPageWriter();
  // With no writer the texts still go out, but without view pages.
  if (writer == nullptr) DebugLog(kTag, "Web view pages not available");
  size_t sent = 0;
  for (const std::string& line : r.recipients) {
    if (line.empty()) continue;
    const ParsedLine p = ParseRecipientLine(line);
    if (p.kind == RecipientKind::kDisplayTo || p.kind == RecipientKind::kDisplayCc) continue;
    const size_t at = common::FindNoCase(p.address, "/TYPE=SMS::");
    if (at == common::kNone) continue;
    // FindNoCase gives the position just past the match.
    const std::string route = p.address.substr(at);
    // For "4477100/TYPE=SMS::LINK", route is "LINK" and address is "4477100". The view id and
    // pages use this raw address, while the gateway, log and charge use the normalized number.
    const std::string address = p.address.substr(0, at - std::string_view("/TYPE=SMS::").size());
    std::string number = address;
    NormalizePhoneNumber(r.sender_account, number, numbering);

    uint32_t code = 0;
    std::string view_id, view_path;
    // With no free code no text is sent; the recipient is only logged FAILED.
    if (!FreeView(address, code, view_id, view_path)) {
      DebugLogF(kTag, "No free view code for %s", common::PrintableText(number).c_str());
      LogQuibTransaction("MMSIN", r.origin_text, who, number, "", "FAILED",
                         static_cast<uint32_t>(r.pdu.size()));
      continue;
    }
    if (writer != nullptr) {
      WebPageJob job;
      job.kind = WebPageKind::kSmsTextView;
      job.request = &r;
      job.base_path = view_path;
      job.recipient = address;
      job.view_code = code;
      if (!writer(job)) DebugLog(kTag, "Web view pages not written");
    }
    std::string settings_file;
    // Only a route that common::PathLevel(route, true) returns unchanged names a settings file.
    // Otherwise every setting below reads as "".
    if (!route.empty() && common::PathLevel(route, true) == route) {
      settings_file = GetVaspConfigDir() + "VASPOUT/" + route + "/VASP.INI";
    }
    auto setting = [&](const char* key) {
      return settings_file.empty() ? std::string()
                                   : pradlo::IniGetString(settings_file, "MMSSMS", key);
    };
    const std::string server = setting("ServerURL");
    // No default exists: the text still goes, but with nowhere to go to.
    if (server.empty()) {
      DebugLogF(kTag, "SMS route %s has no [MMSSMS] ServerURL: the text for %s names no view address",
                common::PrintableText(route).c_str(), common::PrintableText(number).c_str());
    }
    const std::string text = SmsViewText(setting("SMSText"), sender, server, code);
    std::string sms_sender;
    // With UseMMSSender true, the sender's record address is used only if it is a phone number;
    // otherwise the gateway gets an empty sender.
    if (pradlo::IniValueIsTrue(setting("UseMMSSender"))) {
      sms_sender = RecordAddress(sender);
      if (!IsPhoneNumber(sms_sender)) sms_sender.clear();
    }
    // A refused text is logged FAILED with its view id, and gets no record and no charge.
    if (!SendTextSMS(sms_sender, number, text)) {
      DebugLogF("SendTextSMS", "Error: the text for %s was not sent",
                common::PrintableText(number).c_str());
      LogQuibTransaction("MMSIN", r.origin_text, who, number, view_id, "FAILED",
                         static_cast<uint32_t>(r.pdu.size()));
      continue;
    }
    // The view's directory is made only after the gateway took the text.
    plat::CreateDirectoryPath(view_path.substr(0, view_path.rfind('/') + 1));
    // A record that cannot be written is only logged: the recipient is still counted as sent and
    // charged.
    if (!WriteMmsSmsMessageRecord(view_path + ".INI", sender, number, subject, r.message_id,
                                  wants_report)) {
      DebugLogF(kTag, "Error creating file %s.INI", view_path.c_str());
    }
    LogQuibTransaction("MMSIN", r.origin_text, who, number, view_id, "unknown",
                       static_cast<uint32_t>(r.pdu.size()));
    AccountingStep(call, number, r.store_id);
    ++sent;
  }
  return sent;
}

}  // namespace relay
