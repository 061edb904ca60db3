// The outbound mail sender: the pass over a queue directory, the retry
// record, the route of each recipient and the non-delivery notice.
#include "relay/mail/smtp_out.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/queue/queue_file_claim.h"
#include "common/runtime/process_state.h"
#include "common/runtime/sockets.h"
#include "common/strings/dates.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "libs/pradlo/ini_snapshot.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/counters.h"
#include "relay/core/debug_log.h"
#include "relay/core/thread_frame.h"
#include "relay/mail/mail_files.h"
#include "relay/net/dns_mx.h"
#include "relay/net/smtp_client.h"

namespace relay {
namespace {

// Sends the mail files of one outbound queue directory, one pass every cycle of
// ThreadRouteSMTPOut. RouteSMTPOutPass hands each .RFC file to SendMailFile and then removes any
// .INI retry record whose mail is gone. SendMailFile claims the file, builds its retry record from
// the headers when the record lacks a Recipients section, waits out the pause set by earlier
// retries, and tries each listed recipient through SendToRecipient: the relay's own server for a
// local mailbox, the header's route server, the relay host, or the recipient domain's MX hosts.
// Served and given-up recipients leave the record, and a given-up one gets a non-delivery notice
// in the inbound queue. The mail and its record are deleted only when none is left.
constexpr char kTag[] = "ThreadRouteSMTPOut";
constexpr uint16_t kSmtpPort = 25;
constexpr uint32_t kMxLookupSeconds = 120;
// Depth passed to each MX lookup.
constexpr int kMxDepth = 20;
// 1440 minutes, one day: a mail older than this since its first attempt can be given up.
constexpr int64_t kFinalAfterSeconds = 1440 * 60;
constexpr uint32_t kFinalAfterRetries = 10;
// The pause between retries grows by a minute per retry up to this cap.
constexpr uint32_t kMaxPauseMinutes = 15;
// Cap on the length of the relay host, user and password settings.
constexpr size_t kMaxSetting = 99;
constexpr int kYear2000 = 2000;

struct SenderSettings {
  std::string relay_host;
  std::string relay_user;
  std::string relay_password;
  std::string host_name;
  std::string domain_name;
  std::string ip_address;
  uint16_t smtp_port = kSmtpPort;
};

std::string QuibSetting(std::string_view key, std::string_view def = "") {
  return pradlo::QuibIniGetProfileString("QUIB", key, def);
}

SenderSettings ReadSenderSettings() {
  SenderSettings s;
  s.relay_host = QuibSetting("RelayHost").substr(0, kMaxSetting);
  s.relay_user = QuibSetting("RelayHostUsername").substr(0, kMaxSetting);
  s.relay_password = QuibSetting("RelayHostPassword").substr(0, kMaxSetting);
  s.host_name = QuibSetting("HostName", "unknown");
  if (s.host_name.empty()) s.host_name = "unknown";
  s.domain_name = QuibSetting("DomainName");
  s.ip_address = QuibSetting("IPAddress");
  int port = std::atoi(QuibSetting("SMTPPort", "25").c_str());
  // A non-numeric port gives 0 from atoi, which, like anything outside 1..65535, falls back to 25.
  s.smtp_port = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : kSmtpPort;
  return s;
}

// Replaces the last extension with .INI, or appends .INI when the name has none. Examples:
// "q/M1.RFC" gives "q/M1.INI", "q/a.b/M1" gives "q/a.b/M1.INI" (its dot is before the slash), "M1"
// gives "M1.INI".
std::string RetryRecordPath(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".INI";
  return path.substr(0, dot) + ".INI";
}

// An SMS account of this relay's domain with SMTP access takes its mail
// through the relay's own server.
bool IsLocalMailbox(const SenderSettings& settings, const std::string& recipient) {
  size_t at = recipient.find('@');
  // The domain is compared without case; with no '@' or no configured domain the recipient is
  // never local.
  if (at == std::string::npos || settings.domain_name.empty() ||
      !common::EqualsNoCase(recipient.substr(at + 1), settings.domain_name)) {
    return false;
  }
  pradlo::SmsUserFile* file = pradlo::SMSOpenUserFile(false);
  // A user file that cannot be opened makes the recipient not local, so it goes by the other
  // routes.
  if (file == nullptr) return false;
  pradlo::SmsAccountRecord record;
  bool found = pradlo::SMSFindUserRecord(file, recipient.substr(0, at), record);
  pradlo::SMSCloseUserFile(file);
  return found && record.SmtpLogin();
}

// One dialogue on a connected socket; the socket is closed.
SmtpReply RunDialogue(plat::Socket socket, const SmtpMail& mail, const std::string& message) {
  SmtpSession session(socket, kTag);
  SmtpReply reply = SendSmtpMail(session, mail, message);
  // Quit is sent here only after a reply that is not positive, before the socket is closed.
  if (reply != SmtpReply::kPositive) session.Quit();
  common::CloseConnectionGracefully(socket);
  return reply;
}

SmtpReply SendByMx(const std::string& recipient, const SenderSettings& settings, SmtpMail mail,
                   const std::string& message) {
  size_t at = recipient.rfind('@');
  // The domain is the text after the last '@', at most 499 characters; with no '@' it is the
  // relay's own domain.
  std::string domain =
      at == std::string::npos ? settings.domain_name : recipient.substr(at + 1, 499);
  // The greeting is read here before RunDialogue, so the dialogue must not wait for it again; mail
  // is a copy, so the caller's flag is untouched.
  mail.greeted = true;
  for (const std::string& server : GetNameServerList()) {
    if (common::StopRequested()) break;
    std::vector<MxRecord> records;
    int found = LookupMXRecords(domain, server, &records, kMxDepth, kMxLookupSeconds);
    std::vector<std::string> hosts;
    // A failed lookup or an empty answer tries the domain itself as the host.
    if (found != 0 || records.empty()) {
      hosts.push_back(domain);
    } else {
      for (const MxRecord& record : records) hosts.push_back(record.host);
    }
    for (const std::string& host : hosts) {
      if (common::StopRequested()) break;
      plat::Socket socket = plat::kInvalidSocket;
      // Connects on port 25, not the configured SMTP port; a host that fails to connect or greet
      // is skipped.
      if (InetServerConnect(&socket, host, kSmtpPort, kTag) != 0) continue;
      SmtpSession greeting(socket, kTag);
      if (greeting.Greeting(kSmtpMxGreetingSeconds) != SmtpReply::kPositive) {
        common::CloseConnectionGracefully(socket);
        continue;
      }
      // The first host that greets positively gets the dialogue, and its reply is final even when
      // temporary: no later host or name server is tried.
      return RunDialogue(socket, mail, message);
    }
  }
  // Every host exhausted, or a stop requested: temporary, so the recipient is retried.
  return SmtpReply::kTemporary;
}

SmtpReply SendToRecipient(const std::string& recipient, const OutboundMailHeaders& headers,
                          const SenderSettings& settings, const std::string& message) {
  SmtpMail mail;
  mail.hello_name = settings.host_name;
  // The Sender header is preferred over From for the envelope sender.
  mail.mail_from = headers.sender.empty() ? headers.from : headers.sender;
  mail.rcpt_to = recipient;
  std::string server;
  if (IsLocalMailbox(settings, recipient)) {
    server = (common::IsDottedQuad(settings.ip_address) ? settings.ip_address : "127.0.0.1") + ":" +
             std::to_string(settings.smtp_port);
  } else if (!headers.route_server.empty()) {
    server = headers.route_server;
    mail.user = headers.route_user;
    mail.password = headers.route_password;
  } else {
    server = settings.relay_host;
    mail.user = settings.relay_user;
    mail.password = settings.relay_password;
  }
  // With no local server, route server or relay host, the mail goes by MX.
  if (server.empty()) return SendByMx(recipient, settings, mail, message);
  std::string host;
  int port = kSmtpPort;
  // When the text does not split into host and port, all of it is the host on port 25, and a port
  // of zero or less becomes 25.
  if (!common::SplitHostPort(server, host, port)) host = server;
  if (port <= 0) port = kSmtpPort;
  plat::Socket socket = plat::kInvalidSocket;
  if (InetServerConnect(&socket, host, static_cast<uint16_t>(port), kTag) != 0) {
    DebugLogF(kTag, "Could not connect to %s", server.c_str());
    return SmtpReply::kTemporary;
  }
  return RunDialogue(socket, mail, message);
}

// The notice to a local MMS user whose mail to recipient was not delivered.
// False when the user store could not tell whether the sender is a local
// user: the notice is due once it can, so the recipient is kept.
bool WriteNonDeliveryNotice(const OutboundMailHeaders& headers, const SenderSettings& settings,
                            const std::string& recipient) {
  std::string address = (headers.sender.empty() ? headers.from : headers.sender).substr(0, 499);
  size_t at = address.find('@');
  // A sender address without '@' cannot be notified; true lets the recipient be dropped.
  if (at == std::string::npos) return true;
  std::string local = address.substr(0, at);
  std::string user;
  std::string number;
  quibdll::MmsUserRecord record;
  bool store_failed = false;
  // Records whether any lookup failed in the store, across all calls, while answering only whether
  // this one found a record.
  auto found = [&store_failed](quibdll::Lookup answer) {
    store_failed = store_failed || answer == quibdll::Lookup::kFailed;
    return answer == quibdll::Lookup::kFound;
  };
  // First the local part as an alias whose number is a user; failing either step, the local part
  // itself as a user number.
  if (found(quibdll::QuibLookUpAlias(local, number)) && found(quibdll::QuibLookUpUser(number, record))) {
    user = number;
  } else if (found(quibdll::QuibLookUpUser(local, record))) {
    user = local;
  } else {
    if (store_failed) {
      DebugLogF(kTag, "MMS user store failure looking up %s; the non-delivery notice waits",
                common::PrintableText(local).c_str());
    }
    // No user found: true drops the recipient without a notice, unless a store failure left the
    // answer open.
    return !store_failed;
  }
  std::string domain = !settings.domain_name.empty() ? settings.domain_name : settings.host_name;
  InboundMailEnvelope envelope;
  envelope.recipients = {user};
  std::string text = "To: " + address + "\r\n";
  text += "From: MMS Delivery Notification <MMS.Delivery@" + domain + ">\r\n";
  text += "Subject: ERROR: " + headers.subject + "\r\n\r\n";
  text += "An ERROR occurred routing your message to an e-mail recipient.  The MMS message that "
          "you sent to \"" + recipient + "\" with subject \"" + headers.subject +
          "\" was NOT delivered.\r\n";
  std::string path;
  // A notice that cannot be published is only logged; the function still returns true, so the
  // recipient is removed.
  if (!PublishInboundMailFile(InboundMailQueueFileText(envelope, text), path)) {
    DebugLogF(kTag, "Could not write the non-delivery notice for %s", address.c_str());
  }
  return true;
}

}  // namespace

void SendMailFile(const std::string& dir, const std::string& name, int64_t now) {
  const std::string path = dir + name;
  const std::string ini = RetryRecordPath(path);
  plat::File file;
  // A file not claimed here is left for a later pass.
  if (common::ClaimQueueFile(path, file, common::kMaxMailQueueFileBytes) !=
      common::ClaimResult::Claimed) {
    return;
  }
  std::string text;
  if (!file.ReadAll(text)) return;
  const OutboundMailHeaders headers = ReadOutboundMailHeaders(text);
  // The record is read once a pass, so the pause and the recipients come from
  // one version of it. One without a recipient list (missing, or caught while
  // another writer rewrites it in place) is built again from the mail: read
  // as "every recipient served" it would delete a mail nobody has had.
  pradlo::IniSnapshot record = pradlo::IniGetSnapshot(ini);
  if (record.FindSection("Recipients") == nullptr) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& recipient : OutboundRecipients(headers)) {
      // Entries are numbered from 1 in header order: two recipients give Recip1 and Recip2.
      entries.emplace_back("Recip" + std::to_string(entries.size() + 1), recipient);
    }
    // A mail naming no recipient is deleted together with any retry record.
    if (entries.empty()) {
      DebugLogF(kTag, "%s names no recipient: deleted", name.c_str());
      common::DeleteClaimedFile(file);
      plat::RemoveFile(ini);
      return;
    }
    // A record that cannot be written leaves the mail for the next pass; on success the snapshot
    // is read again, so the entries come from the file written.
    if (!pradlo::IniWriteSection(ini, "Recipients", entries)) return;
    record = pradlo::IniGetSnapshot(ini);
  }
  uint32_t retries = static_cast<uint32_t>(
      std::strtoul(record.GetString("Routing", "RetryCount", "0").c_str(), nullptr, 10));
  bool final_scan = false;
  std::string first = record.GetString("Routing", "FirstAttemptTime");
  if (retries != 0) {
    int64_t last = common::ParseLocalTimeDigits(record.GetString("Routing", "LastRetryTime"), nullptr);
    if (!first.empty()) {
      int year = 0;
      int64_t first_time = common::ParseLocalTimeDigits(first, &year);
      // Giving up needs a parsed first-attempt year after 2000, more than a day since that
      // attempt, and more than 10 retries.
      final_scan = year > kYear2000 && now > first_time + kFinalAfterSeconds &&
                   retries > kFinalAfterRetries;
    }
    // The pause is min(retries, 15) minutes after the last retry. Example: 3 retries wait 180
    // seconds; 20 retries wait 900.
    if (now < last + static_cast<int64_t>(std::min(retries, kMaxPauseMinutes)) * 60) return;
  }
  static const pradlo::IniItems kNone;
  const pradlo::IniItems* listed = record.FindSection("Recipients");
  // The second snapshot may still lack the section; an empty set then leaves nothing to send and
  // nothing left.
  const pradlo::IniItems& entries = listed != nullptr ? *listed : kNone;
  const SenderSettings settings = ReadSenderSettings();
  const std::string message = DropRelayHeaderLines(text);
  // What is left is counted here, not read back: the mail goes only when this
  // pass saw every recipient served or given up.
  size_t left = 0;
  for (const auto& [key, recipient] : entries) {
    // After a stop request every remaining recipient counts as left, so the mail and its record
    // are kept.
    if (common::StopRequested()) {
      ++left;
      continue;
    }
    // An empty entry is removed and not counted as left.
    if (recipient.empty()) {
      DebugLogF(kTag, "%s: empty %s removed", name.c_str(), key.c_str());
      pradlo::IniDeleteKey(ini, "Recipients", key);
      continue;
    }
    SmtpReply reply = SendToRecipient(recipient, headers, settings, message);
    if (reply == SmtpReply::kPositive) {
      pradlo::IniDeleteKey(ini, "Recipients", key);
      AddTrafficStatistic(kMmsOutSmtp, 1);
    } else if (reply == SmtpReply::kPermanent || final_scan) {
      if (WriteNonDeliveryNotice(headers, settings, recipient)) {
        pradlo::IniDeleteKey(ini, "Recipients", key);
      } else {
        ++left;
      }
    } else {
      ++left;
    }
  }
  if (left != 0) {
    DebugLogF(kTag, "Outbound route SMTP:  setting retry for %s", path.c_str());
    // One write, so a reader never sees a count without its times.
    if (first.empty()) first = common::FormatLocalTimeDigits(now);
    pradlo::IniWriteSection(ini, "Routing",
                            {{"RetryCount", std::to_string(retries + 1)},
                             {"LastRetryTime", common::FormatLocalTimeDigits(now)},
                             {"FirstAttemptTime", first}});
    return;
  }
  // The record is removed when the mail is deleted here or is already gone; if the mail still
  // exists, the record stays.
  if (common::DeleteClaimedFile(file) || !plat::FileExists(path)) plat::RemoveFile(ini);
}

void RouteSMTPOutPass(const std::string& dir, int64_t now) {
  std::vector<plat::DirEntry> files;
  // Mail files are sent first; the record sweep then sees which mails this pass removed.
  plat::ScanDirectory(dir, "*.RFC", files);
  for (const plat::DirEntry& entry : files) {
    if (common::StopRequested()) return;
    if (!entry.is_dir) SendMailFile(dir, entry.name, now);
  }
  std::vector<plat::DirEntry> records;
  plat::ScanDirectory(dir, "*.INI", records);
  for (const plat::DirEntry& entry : records) {
    std::string path = dir + entry.name;
    // Drops the four characters of ".INI" and keeps the record while a mail with an upper- or
    // lower-case .RFC extension exists.
    std::string stem = path.substr(0, path.size() - 4);
    if (!plat::FileExists(stem + ".RFC") && !plat::FileExists(stem + ".rfc")) plat::RemoveFile(path);
  }
}

void ThreadRouteSMTPOut(int which) {
  ThreadFrame frame("ThreadRouteSMTPOut");
  // which == 1 selects the outbound acknowledgement directory, and any other value the outbound
  // mail directory.
  const std::string dir =
      pradlo::GetProgramDataDirectory() + (which == 1 ? kOutboundAckDir : kOutboundMailDir);
  DebugLog(kTag, dir.c_str());
  while (!common::StopRequested()) {
    // The time is taken once per pass, so every file in the pass is judged against the same now.
    RouteSMTPOutPass(dir, plat::NowEpochSeconds());
    common::SleepUnlessStopping(1000);
  }
}

}  // namespace relay
