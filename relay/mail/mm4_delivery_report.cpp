// MM4 delivery-report mail files.
#include "relay/mail/mm4_delivery_report.h"

#include "common/dates.h"
#include "common/library_binding.h"
#include "common/strings.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/debug_log.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/unique_names.h"

namespace relay {
namespace {

constexpr size_t kMaxDomain = 149;

// Every byte below 32 (and DEL) becomes a blank.
std::string Blanked(std::string_view text) {
  // The length stays the same, and no CR or LF survives to start a new header line.
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  }
  return out;
}

std::string ReportDomain() {
  // Only DomainName is capped at 149 bytes. When it is empty, HostName is used uncapped, and
  // "unknown" is the last resort.
  std::string domain = pradlo::QuibIniGetProfileString("QUIB", "DomainName");
  if (domain.size() > kMaxDomain) domain.resize(kMaxDomain);
  if (domain.empty()) domain = pradlo::QuibIniGetProfileString("QUIB", "HostName");
  if (domain.empty()) domain = "unknown";
  return domain;
}

// A report is remote only when its recipient has an "@", the message has an id, and the SQL lookup
// finds a non-empty route for it. A missing SQL API or lookup counts as local.
bool CameFromAnotherRelay(const MM4DeliveryReport& report) {
  if (report.report_recipient.find('@') == std::string::npos || report.message_id.empty()) {
    return false;
  }
  const common::SqlApi* sql = common::Sql();
  if (sql == nullptr || sql->sqlMMSLocalIDGet == nullptr) return false;
  // The buffers start zeroed, so a lookup that leaves route untouched reads as no route.
  char sender[256] = {};
  char route[256] = {};
  if (!sql->sqlMMSLocalIDGet(report.message_id.c_str(), sender, sizeof sender, route, sizeof route)) {
    return false;
  }
  return route[0] != 0;
}

}  // namespace

std::string FormatMM4DeliveryReport(const MM4DeliveryReport& report, bool remote) {
  const std::string to = Blanked(report.report_recipient);
  const std::string recipient = Blanked(report.recipient);
  const std::string subject = Blanked(report.subject);
  const std::string status = Blanked(report.status);
  std::string text = "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n";
  // Local reports carry the recipient for delivery, and their To gets "@" + domain unless it is a
  // VASP address. Remote reports keep To exactly as given.
  if (!remote) text += "X-QUIB-RCPT-TO: " + to + "\r\n";
  if (remote || common::FindNoCase(to, "/TYPE=VASP:") != common::kNone) {
    text += "To: " + to + "\r\n";
  } else {
    text += "To: " + to + "@" + ReportDomain() + "\r\n";
  }
  if (!report.message_id.empty()) text += "X-Mms-Message-ID: \"" + Blanked(report.message_id) + "\"\r\n";
  text += "X-Mms-Status: " + status + "\r\n";
  // The same status text fills both status headers.
  text += "X-Mms-MM-Status-Code: " + status + "\r\n";
  if (!report.status_text.empty()) text += "X-Mms-Status-Text: " + Blanked(report.status_text) + "\r\n";
  text += "X-QUIB-Auth-User: localsystem\r\n";
  const std::vector<std::string>& users = Settings().SystemUsers;
  // The sender is the first configured system user, or "system-user" when none is set or the first
  // is empty.
  std::string system_user = users.empty() || users.front().empty() ? "system-user" : users.front();
  text += "Sender: " + Blanked(system_user) + "@" + GetDomainName() + "\r\n";
  text += "From: " + recipient + "\r\n";
  // The report goes to the application the message named for its replies,
  // and names the message's own application as the one to answer.
  if (!report.reply_applic_id.empty()) {
    text += "X-Mms-Applic-ID: " + Blanked(report.reply_applic_id) + "\r\n";
  }
  if (!report.applic_id.empty()) text += "X-Mms-Reply-Applic-ID: " + Blanked(report.applic_id) + "\r\n";
  // Only "Retrieved", in any case, counts as delivered. Any other status produces the "Not
  // Delivered" subject and body.
  bool delivered = common::EqualsNoCase(report.status, "Retrieved");
  text += (delivered ? "Subject: Delivered: " : "Subject: Not Delivered: ") + subject + "\r\n\r\n";
  text += "The MMS message that you sent to \"" + recipient + "\" with subject \"" + subject + "\" was ";
  if (delivered) {
    text += "delivered to the recipient's mobile phone on " + common::FormatLocalDate() + " @ " +
            common::FormatLocalTime();
  } else {
    text += "not delivered.";
  }
  // The body ends without a line break.
  return text;
}

bool CreateMM4DeliveryReport(const MM4DeliveryReport& report, std::string* path) {
  // A report with no recipient writes nothing and returns false.
  if (report.report_recipient.empty()) return false;
  bool remote = CameFromAnotherRelay(report);
  // Remote reports go to QUIBOUT/ for the outbound sender, and local ones go to QUIBIN/. Each is
  // published under a unique name with the "RFC" prefix.
  std::string dir = pradlo::GetProgramDataDirectory() + (remote ? "QUIBOUT/" : "QUIBIN/");
  std::string written;
  if (!PublishUniqueFile(dir, "RFC", FormatMM4DeliveryReport(report, remote), written)) {
    DebugLogF("CreateMM4DeliveryReport", "Error creating delivery report in %s", dir.c_str());
    return false;
  }
  // The path is set only on success and only when the caller asked for it.
  if (path != nullptr) *path = written;
  return true;
}

}  // namespace relay
