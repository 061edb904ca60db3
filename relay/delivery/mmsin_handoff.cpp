// The inbound-directory hand-off. See the header.
#include "relay/delivery/mmsin_handoff.h"

#include <cstdio>

#include "common/http/receive_callback.h"
#include "common/queue/queue_file_claim.h"
#include "common/strings/dates.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/counters.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/text_utils.h"
#include "relay/core/unique_names.h"
#include "relay/mms/mms_pdu.h"

namespace relay {
namespace {

// The debug log tag, the same one phone_pass.cpp uses.
constexpr char kTag[] = "DeliverMMSMessage";
// Caps a recipient address placed in a report, so one long line cannot produce unbounded header
// and body text.
constexpr size_t kMaxReportAddress = 250;

// The domain name, else the host name, else fallback: with neither set, DomainOr("unknown") gives
// "unknown".
std::string DomainOr(const char* fallback) {
  std::string domain = GetDomainName();
  if (domain.empty()) domain = GetHostName();
  return domain.empty() ? fallback : domain;
}

// A new, empty header file "%08xa.hdr" in dir, taken exclusively.
bool TakeHeaderFile(const std::string& dir, std::string& path) {
  // Only a name that already exists leads to another try with a new random id. Any other open
  // error ends the search at once, and so does running out of the 1000 attempts.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%08xa.hdr", NextRandomId());
    plat::File file;
    const plat::FileError made = plat::OpenFile(dir + name, plat::Access::Write, plat::Share::ShareAll,
                                                plat::Disposition::CreateNew, file);
    if (made == plat::FileError::Ok) {
      path = dir + name;
      return true;
    }
    if (made != plat::FileError::Exists) return false;
  }
  return false;
}


}  // namespace

// The headers come in a fixed order, each ended by CR LF, then an empty line and a one-sentence
// body. Sender and message id pass through OneLineValue so that they cannot add header lines;
// recipient arrives already made one line by MmsInHandOff.
std::string MmsInDeliveryReport(const DeliveryRequest& r, const std::string& recipient) {
  std::string t = "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n";
  const std::string sender = common::OneLineValue(r.sender_address);
  // A VASP sender also gets an X-QUIB-RCPT-TO line. Its To is qualified with "@" and this relay's
  // domain unless it already carries a /TYPE=VASP: suffix.
  if (IsVaspAccount(r.sender_account)) {
    t += "X-QUIB-RCPT-TO: " + sender + "\r\n";
    if (common::FindNoCase(sender, "/TYPE=VASP:") != common::kNone) {
      t += "To: " + sender + "\r\n";
    } else {
      t += "To: " + sender + "@" + DomainOr("unknown") + "\r\n";
    }
  } else {
    t += "To: " + sender + "\r\n";
  }
  if (!r.message_id.empty()) {
    t += "X-Mms-Message-ID: \"" + common::OneLineValue(r.message_id) + "\"\r\n";
  }
  t += "X-Mms-MM-Status-Code: retrieved\r\nX-Mms-Status: retrieved\r\nX-QUIB-Auth-User: localsystem\r\n";
  t += "Date: " + common::FormatRfc822Date() + "\r\n";
  const std::vector<std::string>& users = Settings().SystemUsers;
  // Uses the first configured system user, or "system-user" when the list or its first entry is
  // empty.
  const std::string system_user = users.empty() || users[0].empty() ? "system-user" : users[0];
  t += "Sender: " + system_user + "@" + GetDomainName() + "\r\n";
  t += "From: " + recipient + "\r\nSubject: Message Delivered\r\n\r\n";
  t += "The MMS message that you sent to \"" + recipient +
       "\" was delivered to the recipient on " + common::FormatLocalDate() + " @ " +
       common::FormatLocalTime();
  return t;
}

// Takes a header file, has ParseMMSMessageToFile write the message into it, fires the receive
// callback, then writes the wanted reports and counts traffic. Each failure before the callback
// returns 0 with write_failed set.
int MmsInHandOff(DeliveryCall& call) {
  DeliveryRequest& r = call.request;
  const std::string dir = GetMmsInDirectory();
  std::string header_path;
  // A header file that cannot be made or written is a disk that cannot take
  // the message: refused for now (nothing counted), so that its sender
  // sends it again, rather than taken and lost.
  if (!TakeHeaderFile(dir, header_path)) {
    DebugLogF(kTag, "Unable to create a header file in %s", dir.c_str());
    r.write_failed = true;
    return 0;
  }
  common::DebugHexDump(kTag, std::string_view(reinterpret_cast<const char*>(r.pdu.data()), r.pdu.size()));
  // A VASP account is passed without its first five characters; any other sender passes an empty
  // account.
  const std::string account = IsVaspAccount(r.sender_account) ? r.sender_account.substr(5) : std::string();
  const std::string& sender = r.sender_address.empty() ? r.sender_account : r.sender_address;
  ParseOptions options;
  options.debug_log = [](const std::string& line) { DebugLog("ParseMMSMessageToFile", line.c_str()); };
  if (!ParseMMSMessageToFile(r.pdu, account, sender, r.recipients, header_path, options)) {
    DebugLogF(kTag, "Unable to write %s", header_path.c_str());
    // A part-written header goes, unless the gateway holds it already (an
    // empty one is left to the directory's readers, as a young file).
    plat::File written;
    // Only a file this process can claim is deleted; one that cannot be claimed is left where it
    // is.
    if (common::ClaimQueueFile(header_path, written) == common::ClaimResult::Claimed) {
      common::DeleteClaimedFile(written);
    }
    r.write_failed = true;
    return 0;
  }
  // The gateway's callback of its inbound directory.
  common::ExecReceiveMMSCallback(pradlo::SMSIniGetProfileString("ORVIK", "ReceiveMMSCallback"), header_path);

  std::vector<uint8_t> report;
  // Reports are wanted only when they are not suppressed and header 0x86 of the PDU reads as
  // exactly two bytes, the second being 0x80.
  const bool wanted = !Settings().SuppressMMSInDeliveryReport &&
                      common::FindMmsHeader(r.pdu, 0x86, report) && report.size() == 2 &&
                      report[1] == 0x80;
  if (wanted) {
    // Reports for a VASP sender go to QUIBIN/ and all others to QUIBOUT/, under the program data
    // directory.
    const std::string out =
        pradlo::GetProgramDataDirectory() + (IsVaspAccount(r.sender_account) ? "QUIBIN/" : "QUIBOUT/");
    // One report per non-empty, non-display line. A report that cannot be written is logged and
    // the loop goes on, so the result stays 1.
    for (const std::string& line : r.recipients) {
      if (line.empty()) continue;
      const ParsedLine p = ParseRecipientLine(line);
      if (p.kind == RecipientKind::kDisplayTo || p.kind == RecipientKind::kDisplayCc) continue;
      // The bare address, cut to kMaxReportAddress and made one line, serves both as From and as
      // the recipient named in the body.
      const std::string recipient = common::OneLineValue(p.bare.substr(0, kMaxReportAddress));
      std::string path;
      if (!PublishUniqueFile(out, "RFC", MmsInDeliveryReport(r, recipient), path)) {
        DebugLogF(kTag, "Unable to write a delivery report in %s", out.c_str());
      }
    }
  }
  // The count is recipients.size(), which includes blank and display-only lines.
  AddTrafficStatistic(IsVaspAccount(r.sender_account) ? kMmsInVasp : kMmsInUser,
                      static_cast<uint32_t>(r.recipients.size()));
  return 1;
}

}  // namespace relay
