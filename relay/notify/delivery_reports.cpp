// Delivery reports and replies. See the header.
#include "relay/notify/delivery_reports.h"

#include <sys/stat.h>

#include "common/runtime/library_binding.h"
#include "common/strings/dates.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/counters.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/unique_names.h"
#include "relay/notify/report_calls.h"
#include "relay/store/message_origin.h"
#include "relay/store/message_records.h"

namespace relay {
namespace {

// Every log line of this file except SendReplyToSender's goes under this tag, including the
// failure to write a report file.
constexpr char kTag[] = "MarkRetrievedAndReport";

// The separate flag lets a test install a null store. While the flag is false, the relay's own
// common::Sql() is used.
const common::SqlApi* g_sql_override = nullptr;
bool g_sql_overridden = false;

// Every value from a record, a peer or a request passes through this before it goes into a header.
// A CR or LF therefore cannot start a new header line.
std::string Clean(std::string_view text) { return common::WithoutControlChars(text); }

// Falls back from the domain name to the host name, then to "unknown".
std::string MailDomain() {
  std::string domain = GetDomainName();
  if (domain.empty()) domain = GetHostName();
  if (domain.empty()) domain = "unknown";
  return domain;
}

std::string SystemSender() {
  std::string user = pradlo::QuibIniGetProfileString("QUIB", "SystemUser1");
  if (user.empty()) user = "system-user";
  return Clean(user) + "@" + Clean(GetDomainName());
}

// The comparison ignores case, so "/type=vasp:" matches too.
bool IsVaspAddress(std::string_view address) {
  return common::FindNoCase(address, "/TYPE=VASP:") != common::kNone;
}

// The route named after "/TYPE=VASP:", or empty.
std::string VaspRouteOf(std::string_view address) {
  size_t end = common::FindNoCase(address, "/TYPE=VASP:");
  // The result runs from the marker to the end. For example, "+1555/TYPE=VASP:R2" gives
  // "/TYPE=VASP:R2", and an address without the marker gives "".
  return end == common::kNone ? std::string() : Clean(address.substr(end));
}

// "To: <address>" for an e-mail or provider address (or an outbound mail),
// else "To: <address>@<domain>".
std::string ToLine(std::string_view address, bool outbound) {
  std::string clean = Clean(address);
  if (outbound || clean.find('@') != std::string::npos || IsVaspAddress(clean)) {
    return "To: " + clean + "\r\n";
  }
  return "To: " + clean + "@" + Clean(MailDomain()) + "\r\n";
}

std::string MailDirectory(bool outbound) {
  // The queue directory is created on every call, so the first report creates QUIBIN/ or QUIBOUT/.
  std::string dir = pradlo::GetProgramDataDirectory() + (outbound ? "QUIBOUT/" : "QUIBIN/");
  plat::CreateDirectoryPath(dir);
  return dir;
}

bool PublishMail(bool outbound, const std::string& text, std::string* path) {
  std::string written;
  if (!PublishUniqueFile(MailDirectory(outbound), "RFC", text, written)) {
    DebugLog(kTag, "Unable to create the report mail file");
    return false;
  }
  // *path is set only on success. When the write fails, it keeps whatever the caller gave.
  if (path != nullptr) *path = written;
  return true;
}

using Section = std::vector<std::pair<std::string, std::string>>;

// The value of key (any case) in a section read whole; empty when absent.
std::string SectionValue(const Section& section, std::string_view key) {
  // The first match wins. The search is linear and ignores case.
  for (const auto& [name, text] : section) {
    if (common::EqualsNoCase(name, key)) return text;
  }
  return {};
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  // A file that cannot be stat'ed counts as 0 bytes in the retrieval accounting.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The status record's id: the path below the data directory without its
// extension (the whole name when it is no store path).
std::string MessageIdOfPath(const std::string& message_path) {
  std::string id = StoreIdOf(message_path);
  // A store path's own id is preferred. Otherwise the data-directory prefix is removed.
  if (!id.empty()) return id;
  std::string data = GetQuibDataDirectory();
  std::string rest = message_path.compare(0, data.size(), data) == 0 ? message_path.substr(data.size())
                                                                      : message_path;
  size_t dot = rest.rfind('.');
  // The extension is dropped only when the last dot is in the final path component. For example,
  // "X/abc.msg" gives "X/abc", and "a.b/c" stays "a.b/c".
  if (dot != std::string::npos && rest.find('/', dot) == std::string::npos) rest.resize(dot);
  return rest;
}

// What both transitions share after the mark: the report, when asked for,
// and its accounting event.
struct ReportSource {
  std::string sender;
  std::string recipient;
  std::string subject;
  std::string original_id;
  // The stored message's own id with this relay's host, as its sender's
  // confirmation gave it; empty for a web-link record.
  std::string own_id;
  std::string applic_id;
  std::string reply_applic_id;
  bool asked = false;
};

void ReportDelivery(const ReportSource& source, std::string_view request) {
  // Three conditions must all hold: a known sender, delivery notification enabled, and a report
  // requested in the record. Any one missing means no report and no report accounting.
  if (source.sender.empty() || !Settings().EnableDeliveryNotification || !source.asked) return;
  const ReportCalls& calls = GetReportCalls();
  std::string routed = source.sender;
  // Only the copy is routed. The unrouted sender goes to pre_authorise as well, and it becomes the
  // report's recipient.
  calls.route_address("", routed);
  std::string error;
  if (!calls.pre_authorise("MMSDeliveryReport", source.recipient, routed, 1, 0, source.sender, request,
                           &error)) {
    DebugLogF(kTag, "Delivery report to %s not sent: %s", Clean(source.sender).c_str(),
              Clean(error).c_str());
    return;
  }
  DeliveryReportMail mail;
  mail.report_recipient = source.sender;
  mail.recipient = source.recipient;
  // A message without an id of its sender's system (one stored before
  // handset submissions recorded theirs) is known to its sender by its own
  // id; a report without one would be named after the report's own.
  mail.message_id = source.original_id.empty() ? source.own_id : source.original_id;
  mail.subject = source.subject;
  mail.applic_id = source.applic_id;
  mail.reply_applic_id = source.reply_applic_id;
  // The write result is not checked, so the accounting event below is recorded even when the
  // report file could not be written.
  WriteDeliveryReportMail(mail);
  MmsAccountingEvent event;
  event.event = "MMSDeliveryReport";
  event.account = source.recipient;
  event.address = RecordAddress(source.sender);
  // Unlike the mail, the event uses only the sender system's id, with no fallback to own_id.
  event.message_id = source.original_id;
  event.route = VaspRouteOf(source.sender);
  calls.accounting(event, request);
}

void AccountRetrieval(std::string_view sender, std::string_view recipient, const std::string& id,
                      uint64_t size, std::string_view request) {
  MmsAccountingEvent event;
  event.event = "MMSRetrieve";
  // The sender is empty when no record was found.
  event.account = std::string(sender);
  event.address = std::string(recipient);
  event.message_id = id;
  event.size = size;
  GetReportCalls().accounting(event, request);
}

}  // namespace

void SetReportIdStoreForTest(const common::SqlApi* sql) {
  g_sql_override = sql;
  // Setting the flag is what makes a null argument take effect.
  g_sql_overridden = true;
}

bool ReportGoesOut(std::string_view report_recipient, std::string_view message_id) {
  // Only an e-mail recipient with a message id is looked up. A handset number such as
  // "+447700900001" always keeps its report local.
  if (report_recipient.find('@') == std::string_view::npos || message_id.empty()) return false;
  const common::SqlApi* sql = g_sql_overridden ? g_sql_override : common::Sql();
  // Only a message that came in over a route (a peer relay or a provider)
  // has its report mailed out; the engine records every other message too,
  // with an empty route, and their reports stay here.
  MessageOrigin origin;
  return LookUpMessageOrigin(sql, message_id, &origin) == OriginLookup::kFound && !origin.route.empty();
}

std::string DeliveryReportMailText(const DeliveryReportMail& mail, bool outbound) {
  // The check ignores case, so "retrieved" and "Retrieved" both give "Delivered:" and the
  // delivery-date sentence.
  const bool delivered = common::EqualsNoCase(mail.status, "retrieved");
  const std::string status = Clean(mail.status);
  const std::string subject = Clean(mail.subject);
  const std::string recipient = Clean(mail.recipient);
  std::string text = "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n";
  if (!outbound) {
    // A plain e-mail sender's report is relayed on to it as a mail by the
    // inbound router; any other goes to a handset or a route.
    const std::string to = Clean(mail.report_recipient);
    const bool email = to.find('@') != std::string::npos && !IsVaspAddress(to);
    text += "X-QUIB-RCPT-TO: " + std::string(email ? "REMOTEEMAIL:" : "") + to + "\r\n";
  }
  text += ToLine(mail.report_recipient, outbound);
  if (!mail.message_id.empty()) text += "X-Mms-Message-ID: \"" + Clean(mail.message_id) + "\"\r\n";
  const std::string mm_status = "X-Mms-MM-Status-Code: " + status + "\r\n";
  const std::string plain_status = "X-Mms-Status: " + status + "\r\n";
  // status_first only chooses which of the two equal status headers comes first.
  text += mail.status_first ? plain_status + mm_status : mm_status + plain_status;
  if (!mail.status_text.empty()) text += "X-Mms-Status-Text: " + Clean(mail.status_text) + "\r\n";
  text += "X-QUIB-Auth-User: localsystem\r\n";
  if (!mail.applic_id.empty()) text += "X-Mms-Applic-ID: " + Clean(mail.applic_id) + "\r\n";
  if (!mail.reply_applic_id.empty()) {
    text += "X-Mms-Reply-Applic-ID: " + Clean(mail.reply_applic_id) + "\r\n";
  }
  text += "Date: " + common::FormatRfc822Date() + "\r\n";
  text += "Sender: " + SystemSender() + "\r\n";
  text += "From: " + recipient + "\r\n";
  // The blank line after Subject ends the headers. The body gets no final line end.
  text += std::string("Subject: ") + (delivered ? "Delivered: " : "Not Delivered: ") + subject + "\r\n\r\n";
  text += "The MMS message that you sent to \"" + recipient + "\" with subject \"" + subject + "\" was ";
  if (delivered) {
    text += "delivered to the recipient's mobile phone on " + common::FormatLocalDate() + " @ " +
            common::FormatLocalTime();
  } else {
    text += "not delivered.";
  }
  return text;
}

bool WriteDeliveryReportMail(const DeliveryReportMail& mail, std::string* path) {
  // Testing the cleaned recipient means that one made only of control characters also writes
  // nothing and creates no directory.
  if (Clean(mail.report_recipient).empty()) return false;
  const bool outbound = ReportGoesOut(mail.report_recipient, mail.message_id);
  return PublishMail(outbound, DeliveryReportMailText(mail, outbound), path);
}

RetrievalMark MarkRetrievedAndReport(const std::string& message_path, std::string_view recipient,
                                     std::string* sender, std::string_view request) {
  // The sender is cleared first, so every early return leaves it empty.
  if (sender != nullptr) sender->clear();
  const uint64_t size = FileSize(message_path);
  const std::string id = MessageIdOfPath(message_path);
  // An empty recipient is never marked. It counts as no record.
  DeliveryMark mark = recipient.empty() ? DeliveryMark::NoRecord
                                        : MarkRecipientDelivered(message_path, recipient);
  if (mark == DeliveryMark::NoRecord) {
    // A retrieval without a record is still accounted, with an empty sender, but nothing is
    // counted as retrieved and no report is sent.
    AccountRetrieval("", recipient, id, size, request);
    return RetrievalMark::kNoRecord;
  }
  // A repeated retrieval returns before the statistics, the accounting and the report, so each
  // recipient's delivery is counted and reported once.
  if (mark == DeliveryMark::AlreadyDelivered) return RetrievalMark::kAlreadyDelivered;
  const std::string sidecar = SidecarPathOf(message_path);
  const Section message = pradlo::IniGetSection(sidecar, "Message");
  auto value = [&](std::string_view key) { return SectionValue(message, key); };
  ReportSource source;
  source.sender = value("Sender");
  source.recipient = RecordAddress(recipient);
  source.asked = common::IsTrueValue(value("DeliveryNotification"));
  source.original_id = value("OriginalMessageID");
  if (IsStoreId(id)) {
    const std::string host = GetHostName();
    // own_id is the store id followed by "@" and the host name, or the bare id when no host name
    // is set.
    source.own_id = host.empty() ? id : id + "@" + host;
  }
  source.subject = value("Subject");
  source.applic_id = value("SenderApplicID");
  source.reply_applic_id = value("RecipApplicID");
  if (sender != nullptr) *sender = source.sender;
  AddTrafficStatistic(kMmsRetrieved, 1);
  AccountRetrieval(source.sender, source.recipient, id, size, request);
  ReportDelivery(source, request);
  return RetrievalMark::kMarked;
}

RetrievalMark MarkDeliveredAndReport(const std::string& record_path, DeliveredParties* parties,
                                     std::string_view request) {
  // The section is read before the mark so that parties is filled even when there is no record or
  // the record was already delivered.
  const Section message = pradlo::IniGetSection(record_path, "Message");
  auto value = [&](std::string_view key) { return SectionValue(message, key); };
  ReportSource source;
  source.sender = value("Sender");
  source.recipient = value("Recipient");
  if (parties != nullptr) *parties = {source.recipient, source.sender};
  const std::string id = MessageIdOfPath(record_path);
  DeliveryMark mark = MarkMmsSmsRecordDelivered(record_path);
  if (mark == DeliveryMark::NoRecord) {
    // These records have no file size to account, so 0 is used here and in the event below.
    AccountRetrieval("", source.recipient, id, 0, request);
    return RetrievalMark::kNoRecord;
  }
  if (mark == DeliveryMark::AlreadyDelivered) return RetrievalMark::kAlreadyDelivered;
  source.asked = common::IsTrueValue(value("DeliveryNotification"));
  source.original_id = value("OriginalMessageID");
  source.subject = value("Subject");
  AddTrafficStatistic(kMmsRetrieved, 1);
  AccountRetrieval(source.sender, source.recipient, id, 0, request);
  ReportDelivery(source, request);
  return RetrievalMark::kMarked;
}

bool SendReplyToSender(const std::string& message_path, std::string_view replier,
                       std::string_view reply_text) {
  const std::string sidecar = SidecarPathOf(message_path);
  const std::string replier_key = RecordAddress(replier);
  // Only a recipient listed in the record's Recipient Status section may reply. An empty key, a
  // missing sidecar or an unlisted replier all return false.
  if (replier_key.empty() || !plat::FileExists(sidecar) ||
      pradlo::IniGetString(sidecar, "Recipient Status", replier_key).empty()) {
    return false;
  }
  const std::string sender = pradlo::IniGetString(sidecar, "Message", "Sender");
  if (sender.empty()) return false;
  const std::string from = replier_key + "/TYPE=PLMN";
  const ReportCalls& calls = GetReportCalls();
  std::string reason;
  // The quota is checked before pre-authorisation, and either refusal is logged and ends the
  // reply.
  if (!calls.check_quota(sender, 1, &reason) ||
      !calls.pre_authorise("MMSEMail", sender, from, 1, reply_text.size(), sender, "", &reason)) {
    DebugLogF("SendReplyToSender", "Reply to %s refused: %s", Clean(sender).c_str(), Clean(reason).c_str());
    return false;
  }
  // A sender with '@' gets its reply through QUIBOUT. Any other sender gets it through QUIBIN with
  // an envelope line.
  const bool outbound = sender.find('@') != std::string::npos;
  std::string text;
  if (!outbound) text += "X-QUIB-RCPT-TO: " + Clean(sender) + "\r\n";
  text += ToLine(sender, false);
  text += "From: " + from + "\r\n";
  text += "Subject: RE: " + Clean(pradlo::IniGetString(sidecar, "Message", "Subject")) + "\r\n\r\n";
  // The reply text is appended as given, after the blank line that ends the headers.
  text.append(reply_text);
  return PublishMail(outbound, text, nullptr);
}

}  // namespace relay
