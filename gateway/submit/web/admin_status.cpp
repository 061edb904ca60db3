// The status pages: /ADMIN/STATUS (STATUS.HTM) and /ADMIN/XMLSTATUS, from
// the files admin_counters.h reads, the delay queue's files (counted, never
// claimed), the relay's shared block and route
// error files (VASPOUT/<route>/ below the relay's VASPConfigDir, and
// QUIBROUTE--<route>.ERR). Every text
// from a file is escaped for its page.
#include <algorithm>

#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "gateway/batch/delay_queue.h"
#include "gateway/core/process_state.h"
#include "gateway/net/quib_relay.h"
#include "gateway/submit/web/admin_counters.h"
#include "gateway/submit/web/admin_pages.h"
#include "gateway/submit/web/admin_template.h"
#include "gateway/submit/web/web_context.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/vasp_out.h"
#include "platform/file.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"

namespace gw {
namespace {

// The past Expires date and the Cache-Control lines keep browsers from reusing an old status page.
// %s takes the content type.
constexpr char kStatusHeader[] =
    "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nExpires: Tue, 01 Jan 1980 12:00 GMT\r\n"
    "Cache-Control: max-age=0\r\nCache-Control: must-revalidate\r\n\r\n";
// Caps the connection error text of the HTML page. An entry that would pass this size ends the
// list, and later errors are left out.
constexpr size_t kMaxConnectionStatus = 1023;
// Caps the distinct SMPP accounts listed. Further connections of listed accounts are still
// counted.
constexpr size_t kMaxClientAccounts = 10000;

std::string StatusHeader(std::string_view type) {
  std::string header = kStatusHeader;
  header.replace(header.find("%s"), 2, type);
  return header;
}

// One counter of the pages: its placeholder stem, its XML element and the
// kinds it adds up.
struct CounterRow {
  const char* stem;
  const char* element;
  std::vector<const char*> kinds;
};
const std::vector<CounterRow>& CounterRows() {
  // Built once on first use. MMSINVASP adds two counter kinds, and MMSOUTSMTP has no XML element,
  // so only the HTML page shows it.
  static const std::vector<CounterRow> rows = {
      {"SMSSUBMITTED", "SMSSubmitted", {"SMSSUBMIT"}},
      {"SMSSENT", "SMSSent", {"SMSSENT"}},
      {"SMSRECEIVED", "SMSReceived", {"SMSRECEIVED"}},
      {"SMSFAILED", "SMSFailed", {"SMSFAILED"}},
      {"SMSRETRIED", "SMSRetried", {"SMSRETRY"}},
      {"MMSINUSER", "MMSProcessedUser", {"MMSIN-USER"}},
      {"MMSINVASP", "MMSProcessedVASP", {"MMSIN-VASP", "MMSIN-MODEM"}},
      {"MMSOUTQUIB", "MMSSentQuib", {"MMSOUT-QUIB"}},
      {"MMSOUTVASP", "MMSSentVASP", {"MMSOUT-VASP"}},
      {"MMSOUTSMTP", nullptr, {"MMSOUT-SMTP"}},
      {"MMSRETRIEVED", "MMSRetrieved", {"MMSRETRIEVED"}},
  };
  return rows;
}

// Each window (today, 7 days, 30 days) is summed separately over the row's kinds.
CounterTotals RowTotals(const CounterRow& row, const plat::LocalTime& now) {
  CounterTotals sum;
  for (const char* kind : row.kinds) {
    const CounterTotals t = ReadStatsCounter(kind, now.year, now.month, now.day);
    sum.today += t.today;
    sum.days7 += t.days7;
    sum.days30 += t.days30;
  }
  return sum;
}

// The HTML page shows zero as blank, while the XML gives 0 (CountsBlock).
std::string CountText(uint32_t value) { return value == 0 ? std::string() : std::to_string(value); }

std::string XmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters are not allowed in XML 1.0 text.
        out.push_back(static_cast<unsigned char>(c) < 0x20 && c != '\t' ? ' ' : c);
    }
  }
  return out;
}

std::string CountsBlock(const CounterTotals& t) {
  return "<MessagesToday>" + std::to_string(t.today) + "</MessagesToday>\r\n<MessagesLast7Days>" +
         std::to_string(t.days7) + "</MessagesLast7Days>\r\n<MessagesLast30Days>" +
         std::to_string(t.days30) + "</MessagesLast30Days>";
}

// The error file of a relay route.
std::string ReadRouteErrorFile(std::string_view route) {
  return ReadConnectionErrorFile("QUIBROUTE--" + std::string(route));
}

// @@QUIBSTATUS@@ as HTML (names and texts escaped, "<br/>" kept).
std::string QuibStatusHtml() {
  // The checks run in order: installed, active with its shared block, then the two port flags.
  // Route errors are read only when all of these pass.
  if (!plat::FileExists(pradlo::GetRealProgramDirectory() + "quib")) return "ERROR:  Service is NOT Installed";
  // A block left behind by a relay that died is not a running relay: only a
  // live program holds the block's lock.
  plat::SharedBlock block;
  if (!IsQuibServiceActive() || !block.Open(common::kRelayShMemName, kShMemSize)) {
    return "ERROR:  Service is NOT Active";
  }
  if (block.data()[common::kRelayWebPortFailed] != 0) return "ERROR:  HTTP Port already in use";
  if (block.data()[common::kRelaySmtpPortFailed] != 0) return "ERROR:  SMTP Port already in use";
  std::string out;
  std::vector<plat::DirEntry> routes;
  plat::ScanDirectory(pradlo::GetVaspConfigDir() + "VASPOUT/", "*", routes);
  for (const plat::DirEntry& route : routes) {
    // Only directories whose names do not start with '.' count as routes, which also skips "." and
    // "..".
    if (!route.is_dir || route.name.empty() || route.name[0] == '.') continue;
    const std::string error = ReadRouteErrorFile(route.name);
    if (!error.empty()) {
      out += "QUIB Route " + common::HtmlEscape(route.name) + " : " + common::HtmlEscape(error) + "<br/>\r\n";
    }
  }
  return out.empty() ? "OK" : out;
}

// Replaces placeholder in line with markup that is already safe.
void FillMarkup(std::string& line, std::string_view placeholder, std::string_view markup) {
  // The search resumes after the inserted markup, so markup that holds the placeholder is not
  // replaced again and the loop ends.
  size_t at = common::FindToken(line, placeholder);
  while (at != common::kNone) {
    line.replace(at, placeholder.size(), markup);
    at = common::FindToken(line, placeholder, at + markup.size());
  }
}

}  // namespace

void SendStatusPage(AdminRequest& request) {
  const plat::LocalTime now = plat::GetLocalTime();
  std::string smsc;
  for (const std::string& name : ConfiguredConnections()) {
    const std::string error = ReadConnectionErrorFile(name);
    if (error.empty()) continue;
    const std::string entry = common::HtmlEscape(name) + " : " + common::HtmlEscape(error) + "<br/>\r\n";
    if (smsc.size() + entry.size() > kMaxConnectionStatus) break;
    smsc += entry;
  }
  if (smsc.empty()) smsc = "All Connections OK";
  const bool smpp_started = SharedByte(kShMemSmppStarted) != 0;
  uint32_t flag_count = 0;
  std::vector<std::pair<std::string, uint32_t>> accounts;
  if (smpp_started) {
    for (const ActiveClient& client : ActiveSmppClients(flag_count)) {
      // Accounts are matched ignoring case, and the first spelling seen is the one shown. For
      // example, "abc" and "ABC" give "abc - 2 connections".
      auto it = std::find_if(accounts.begin(), accounts.end(),
                             [&](const auto& a) { return common::EqualsNoCase(a.first, client.account); });
      if (it != accounts.end()) {
        ++it->second;
      } else if (accounts.size() < kMaxClientAccounts) {
        accounts.emplace_back(client.account, 1);
      }
    }
  }
  std::vector<std::string> client_entries;
  for (const auto& [account, count] : accounts) {
    client_entries.push_back(account + " - " +
                             (count == 1 ? std::string("1 connection") : std::to_string(count) + " connections"));
  }
  const std::string quib = QuibStatusHtml();
  // Messages delayed until a later time wait too, in Q/DELAYQ/, outside
  // the queue gauge until their minute comes.
  const size_t delayed = CountDelayedMessages();
  // With 5 queued and 2 delayed, the page shows "7 (2 delayed until a later time)". The XML
  // SMSOUTQ below counts only the queue gauge.
  const size_t queue = GetSMSQueueSize() + delayed;
  std::string queue_text = queue == 0 ? "Empty" : std::to_string(queue);
  if (delayed != 0) queue_text += " (" + std::to_string(delayed) + " delayed until a later time)";
  std::vector<std::pair<const CounterRow*, CounterTotals>> totals;
  for (const CounterRow& row : CounterRows()) totals.emplace_back(&row, RowTotals(row, now));

  std::string reply;
  const bool built = BuildAdminPage("STATUS.HTM", StatusHeader("text/html"), {},
      [&](std::string& line, std::vector<std::string>& out) {
        FillMarkup(line, "@@SMSCSTATUS@@", smsc);
        FillMarkup(line, "@@QUIBSTATUS@@", quib);
        FillHtml(line, "@@SMSQCOUNT@@", queue_text);
        for (const auto& [row, t] : totals) {
          // For the SMSSENT row this fills @@SMSSENT1@@, @@SMSSENT7@@ and @@SMSSENT30@@ with
          // today, 7-day and 30-day totals.
          const std::string stem = std::string("@@") + row->stem;
          FillHtml(line, stem + "1@@", CountText(t.today));
          FillHtml(line, stem + "7@@", CountText(t.days7));
          FillHtml(line, stem + "30@@", CountText(t.days30));
        }
        // The count is taken from ActiveSmppClients and is left blank when SMPP has not started.
        FillHtml(line, "@@SMPPCLIENTCOUNT@@", smpp_started ? std::to_string(flag_count) : "");
        FillHtml(line, "@@PostURL@@", "/ADMIN");
        FillHtml(line, "@@QuitURL@@", "/ADMIN");
        if (!RepeatLine(line, "@@SMPPCLIENTLIST@@", client_entries, out)) out.push_back(line);
      }, reply);
  Reply(request.context, built ? reply : std::string(kAdminTemplateMissing));
}

void SendXMLStatus(AdminRequest& request) {
  const plat::LocalTime now = plat::GetLocalTime();
  std::string xml = StatusHeader("application/xml");
  xml += "<ZintSMSStatus>\r\n";
  // Every configured connection is listed, with OK or its error and its own counters, unlike the
  // HTML page, which lists errors only.
  for (const std::string& name : ConfiguredConnections()) {
    const std::string error = ReadConnectionErrorFile(name);
    xml += "<SMSCStatus>\r\n<Name>" + XmlText(name) + "</Name>\r\n";
    xml += error.empty() ? "<Status>OK</Status>\r\n"
                         : "<Status>ERROR</Status>\r\n<StatusDetail>" + XmlText(error) + "</StatusDetail>\r\n";
    xml += CountsBlock(ReadConnectionCounter(name, now.year, now.month, now.day)) + "\r\n</SMSCStatus>\r\n";
  }
  // The relay's outbound routes, as quibdll lists them.
  quibdll::VaspOutFile* routes = quibdll::VASPOutOpenUserFile();
  quibdll::VaspOutRecord route;
  // Reading stops at the first index for which no record is returned.
  for (uint32_t i = 0; quibdll::VASPOutGetUserRecord(routes, i, route); ++i) {
    const std::string error = ReadRouteErrorFile(route.name);
    xml += "<QuibRouteStatus>\r\n<Name>" + XmlText(route.name) + "</Name>\r\n";
    xml += error.empty() ? "<Status>OK</Status>\r\n"
                         : "<Status>ERROR</Status>\r\n<StatusDetail>" + XmlText(error) + "</StatusDetail>\r\n";
    xml += CountsBlock(ReadConnectionCounter("QUIBROUTE--" + route.name, now.year, now.month, now.day)) +
           "\r\n</QuibRouteStatus>\r\n";
  }
  quibdll::VASPOutCloseUserFile(routes);
  xml += "<SMSOUTQ>" + std::to_string(GetSMSQueueSize()) + "</SMSOUTQ>\r\n";
  // The inbound and receipt queue sizes are today's values of their stats counters.
  xml += "<SMSINQ>" + std::to_string(ReadStatsCounter("SMSINQSIZE", now.year, now.month, now.day).today) +
         "</SMSINQ>\r\n";
  xml += "<SMSRCPTQ>" + std::to_string(ReadStatsCounter("SMSRCPTQSIZE", now.year, now.month, now.day).today) +
         "</SMSRCPTQ>\r\n";
  std::string vasp_dir = pradlo::QuibIniGetProfileString("QUIB", "VASPQDir");
  if (vasp_dir.empty()) {
    // Without a configured VASPQDir, the default folder is created so the scan below has a
    // directory.
    vasp_dir = pradlo::GetProgramDataDirectory() + "VASPQ";
    plat::CreateDirectoryPath(vasp_dir);
  }
  if (vasp_dir.back() != '/') vasp_dir += '/';
  std::vector<plat::DirEntry> queued;
  plat::ScanDirectory(vasp_dir, "*.MMS", queued);
  xml += "<MMSOUTQ>" + std::to_string(queued.size()) + "</MMSOUTQ>\r\n";
  for (const CounterRow& row : CounterRows()) {
    // Rows without an XML element appear on the HTML page only.
    if (row.element == nullptr) continue;
    xml += std::string("<") + row.element + ">" + CountsBlock(RowTotals(row, now)) + "</" + row.element + ">\r\n";
  }
  // The SMPP client list is left out entirely until SMPP has started.
  if (SharedByte(kShMemSmppStarted) != 0) {
    uint32_t flag_count = 0;
    const std::vector<ActiveClient> clients = ActiveSmppClients(flag_count);
    xml += "<SMPPClientList><ActiveConnectionCount>" + std::to_string(flag_count) + "</ActiveConnectionCount>\r\n";
    for (const ActiveClient& c : clients) {
      xml += "<ActiveConnection><Name>" + XmlText(c.account) + "</Name><ConnectionType>" +
             XmlText(c.connection_type) + "</ConnectionType><IPAddress>" + XmlText(c.address) +
             "</IPAddress></ActiveConnection>\r\n";
    }
    xml += "</SMPPClientList>\r\n";
  }
  xml += "</ZintSMSStatus>\r\n";
  Reply(request.context, xml);
}

}  // namespace gw
