// The inbound mail router; see inbound_router.h.
#include "relay/mail/inbound_router.h"

#include <algorithm>
#include <new>

#include "common/queue/queue_file_claim.h"
#include "common/queue/queue_file_writer.h"
#include "common/runtime/process_state.h"
#include "common/strings/dates.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/thread_frame.h"
#include "relay/core/unique_names.h"
#include "relay/mail/email_names.h"
#include "relay/mail/mail_files.h"
#include "relay/mail/mail_header_block.h"
#include "relay/mail/mail_to_sms.h"
#include "relay/mail/mm4_ack.h"
#include "relay/mms/addresses.h"
#include "relay/mms/content_policy.h"
#include "relay/mms/media_converters.h"
#include "relay/mms/message_ids.h"
#include "relay/routing/outbound_routing.h"
#include "relay/store/message_origin.h"
#include "relay/store/message_records.h"

namespace relay {
namespace {

constexpr char kTag[] = "ThreadRouteSMTPIn";

std::string DataDir(const char* sub) {
  std::string dir = pradlo::GetProgramDataDirectory();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + sub;
}

// The sender an SMS account must use: the mail's own when it is one of the
// account's forced senders, else the first of them.
std::string ForcedSender(std::string_view list, std::string_view from) {
  std::string first;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string entry(list.substr(pos, comma - pos));
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    common::TrimRight(entry);
    if (!entry.empty()) {
      if (first.empty()) first = entry;
      if (common::EqualsNoCase(entry, from)) return entry;
    }
    pos = comma + 1;
  }
  return first;
}

// Message and transaction ids that came back in file-name form, and ours
// with a ".x<digit>" host suffix, as the store knows them.
void NormaliseReportIds(RouterEnvelope& env, const std::string& host_name) {
  for (std::string* id : {&env.message_id, &env.transaction_id}) {
    if (!id->empty() && id->find('/') == std::string::npos) *id = FileNameToMessageId(*id);
  }
  const size_t at = env.message_id.rfind('@');
  if (at != std::string::npos && !host_name.empty()) {
    const std::string_view domain = std::string_view(env.message_id).substr(at + 1);
    if (domain.size() > host_name.size() + 2 && common::StartsWithNoCase(domain, host_name) &&
        domain.substr(host_name.size(), 2) == ".x" &&
        std::isdigit(static_cast<unsigned char>(domain[host_name.size() + 2]))) {
      env.message_id.resize(at + 1 + host_name.size());
    }
  }
}

// A refused forward: a delivery report "Rejected" to the sender of the
// stored message. Only an id of the store's own form names a record, so a
// peer can neither name a path nor choose who gets the report.
void RefusedForwardToReport(RouterEnvelope& env) {
  const std::string store_id = StoreIdOf(env.message_id);
  if (store_id.empty()) {
    DebugLogF(kTag, "Refused forward of unknown message %s", env.message_id.c_str());
    return;
  }
  const std::string sender = pradlo::IniGetString(StatusRecordPath(store_id), "Message", "Sender");
  if (sender.empty()) return;
  std::string first = env.transaction_id.substr(env.transaction_id.rfind('-') + 1);
  if (!first.empty() && first[0] == 'p') first[0] = '+';
  env.kind = InboundMailKind::DeliveryReport;
  env.status = "Rejected";
  env.mms_recipients = {sender + (common::FindNoCase(sender, "/TYPE=") == common::kNone ? "/TYPE=PLMN" : "")};
  env.from = first;
}

// A report mail reaches only the sender the SQL store recorded for its
// message (with a store bound): its handset recipients give way to that
// one, and a report on an id the store does not know goes to none of them.
// False when the store failed: the mail waits for a later scan.
bool ReportToRecordedSender(RouterEnvelope& env) {
  const bool report = env.kind == InboundMailKind::DeliveryReport || env.kind == InboundMailKind::ReadReport;
  if (!report || (env.mms_recipients.empty() && env.sms_recipients.empty())) return true;
  const bool mms = !env.mms_recipients.empty();
  // A peer's delivery report may name our message in the mail form of the
  // forward's id ('.' for '/'); the store knows it in its own form. The
  // report itself still carries the id as the peer wrote it.
  const std::string stored_id =
      env.message_id.find('/') == std::string::npos ? FileNameToMessageId(env.message_id) : env.message_id;
  std::string sender;
  switch (ReportTargetOf(stored_id, mms ? env.mms_recipients.front() : env.sms_recipients.front(), &sender,
                         kTag)) {
    case ReportTarget::kAsNamed:
      return true;
    case ReportTarget::kRetryLater:
      return false;
    case ReportTarget::kDropped:
      env.mms_recipients.clear();
      env.sms_recipients.clear();
      return true;
    case ReportTarget::kSender:
      break;
  }
  if (mms) {
    if (common::FindNoCase(sender, "/TYPE=") == common::kNone) sender += "/TYPE=PLMN";
    env.mms_recipients = {sender};
    env.sms_recipients.clear();
  } else {
    env.sms_recipients = {sender.substr(0, sender.find('/'))};
  }
  return true;
}

// Account directories are named by the record's own spelling (Linux names
// are case-sensitive; the mail may spell the account in any case).
std::string AccountSpelling(const std::string& name) {
  pradlo::SmsUserFile* users = pradlo::SMSOpenUserFile(false);
  if (users == nullptr) return name;
  pradlo::SmsAccountRecord record;
  const bool found = pradlo::SMSFindUserRecord(users, name, record);
  pradlo::SMSCloseUserFile(users);
  return found ? record.UserName() : name;
}

std::string AckAddress(const RouterEnvelope& env) {
  const bool report = env.kind == InboundMailKind::DeliveryReport || env.kind == InboundMailKind::ReadReport;
  if (report && !env.sender.empty()) return env.sender;
  if (!env.originator_system.empty()) return env.originator_system;
  return !env.sender.empty() ? env.sender : env.envelope_sender;
}

bool WriteAcknowledgement(const RouterEnvelope& env, Mm4AckStatus status, const InboundRouterContext& context) {
  const std::string to = AckAddress(env);
  if (to.empty()) return true;
  Mm4Acknowledgement ack;
  ack.host_name = context.envelope.host_name;
  std::string route;
  if (!env.vasp_account.empty() && pradlo::IsValidAccountName(env.vasp_account)) {
    route = pradlo::IniGetString(GetVaspConfigDir() + "VASPIN/" + env.vasp_account + "/VASP.INI", "VASP",
                                 "MM4AckRoute");
  }
  std::string originator;
  if (!route.empty() && pradlo::IsValidAccountName(route)) {
    const std::string ini = GetVaspConfigDir() + "VASPOUT/" + route + "/VASP.INI";
    ack.server = pradlo::IniGetString(ini, "VASP", "Server");
    ack.user_name = pradlo::IniGetString(ini, "VASP", "UserName");
    ack.password = pradlo::IniGetString(ini, "VASP", "Password");
    ack.mms_version = pradlo::IniGetString(ini, "VASP", "MM7Version", "5.3.0");
    originator = pradlo::IniGetString(ini, "VASP", "MMSOriginatorSystem");
  }
  if (ack.server.empty() && context.mm4_ack_to_source_ip) ack.server = env.client_address;
  if (originator.empty()) {
    const std::string& first = context.envelope.system_users.empty() ? std::string() : context.envelope.system_users[0];
    originator = (first.empty() ? std::string("system-user") : first) + "@" + context.envelope.domain_name;
  }
  ack.received_type = env.message_type;
  ack.date = common::FormatRfc822Date(static_cast<int64_t>(time(nullptr)));
  ack.to = to;
  ack.originator = originator;
  ack.message_id = env.message_id;
  ack.transaction_id = env.transaction_id;
  ack.status = status;
  ack.random_id = NextRandomId();
  std::string path;
  if (!PublishUniqueFile(context.quiback_dir, "RFC", Mm4AcknowledgementText(ack), path)) {
    DebugLogF(kTag, "Unable to write the MM4 acknowledgement to %s", to.c_str());
    return false;
  }
  return true;
}

// The mailbox copy: the header lines as they are, the From: line given the
// remembered name when it has none, then the body byte for byte.
std::string MailboxCopy(std::string_view mail, const RouterEnvelope& env, std::string_view account,
                        bool lookup_names) {
  std::string out;
  const std::vector<std::string_view> lines = HeaderLines(mail);
  bool in_from = false;
  for (std::string_view line : lines) {
    const bool continuation = line[0] == ' ' || line[0] == '\t';
    if (!continuation) in_from = false;
    if (!continuation && lookup_names && line.size() > 5 && common::StartsWithNoCase(line, "From:")) {
      const auto list = SplitAddressList(line.substr(5));
      if (!list.empty()) {
        const std::string& address = list.front().second;
        const std::string name = ExtractDisplayName(list.front().first);
        const std::string_view local = std::string_view(address).substr(0, address.find('@'));
        std::string remembered;
        if ((name.empty() || name == address || name == local) &&
            FindEMailNameIndex(account, address, remembered)) {
          out += "From: " + address + " (" + remembered + ")\r\n";
          in_from = true;
          continue;
        }
      }
    }
    if (continuation && in_from) continue;
    out.append(line);
    out += "\r\n";
  }
  out += "\r\n";
  if (env.body_offset < mail.size()) out.append(mail.substr(env.body_offset));
  return out;
}

// The copy to relay: our envelope lines out, the recipients' lines in.
std::string RemoteCopy(std::string_view mail, const RouterEnvelope& env) {
  std::string out;
  for (const std::string& to : env.remote_recipients) out += "X-QUIBSMTP-RCPT-TO: " + to + "\r\n";
  return out + DropRelayHeaderLines(mail);
}

std::string RecipientValue(std::string_view line) {
  std::string_view value = line.substr(line.find(':') + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return std::string(common::TrimRightView(value));
}

}  // namespace

std::string WithoutServedRecipients(std::string_view mail, const std::function<bool(std::string_view value)>& served) {
  std::string out;
  bool any_left = false;
  bool skipping = false;  // a served line's continuation lines go with it
  MailHeaderReader reader(mail);
  std::string_view line;
  while (reader.Next(&line)) {
    if (IsFoldedLine(line)) {
      if (!skipping) out.append(reader.Raw());
      continue;
    }
    skipping = false;
    if (common::StartsWithNoCase(line, "X-QUIB-RCPT-TO:")) {
      skipping = served(RecipientValue(line));
      if (skipping) continue;
      any_left = true;
    }
    out.append(reader.Raw());
  }
  out.append(mail.substr(reader.End()));
  return any_left ? out : std::string();
}

bool IsCircularRoute(std::string_view vasp_account, const std::vector<std::string>& recipients) {
  if (vasp_account.empty() || !pradlo::IsValidAccountName(vasp_account)) return false;
  if (common::IsTrueValue(pradlo::QuibIniGetProfileString("QUIB", "DisableCircularRoutingCheck"))) return false;
  std::string route = pradlo::IniGetString(GetVaspConfigDir() + "VASPIN/" + std::string(vasp_account) + "/VASP.INI",
                                           "VASP", "MM4AckRoute");
  if (route.size() > 49) route.resize(49);
  if (route.empty()) return false;
  const std::string mark = "/TYPE=VASP:" + route;
  for (const std::string& recipient : recipients) {
    if (common::FindNoCase(recipient, mark) != common::kNone) return true;
  }
  return false;
}

namespace {

// A mail routed whose mailbox and relayed copies wait in the scan's batch:
// it stays claimed until the batch is durable, then goes (or is rewritten
// without what was served).
struct RoutedMail {
  std::string path;
  plat::File file;
  std::string mail;
  bool stays = false;
  bool mms_served = true;
  bool sms_served = true;
  bool remote_served = true;
  bool remote_placed = false;             // the relayed copy is in the batch
  std::vector<std::string> copied;        // served mailbox recipients
  std::vector<std::string> copies_placed; // those of them with a copy in the batch
};

// Claims and routes the mail at path; its copies go into copies. False when
// it is busy (still being written or claimed elsewhere).
bool RouteMail(const std::string& path, const InboundRouterContext& context, common::QueueFileBatch& copies,
               RoutedMail& routed) {
  plat::File& file = routed.file;
  if (common::ClaimQueueFile(path, file, common::kMaxMailQueueFileBytes) != common::ClaimResult::Claimed) {
    return false;
  }
  routed.path = path;
  std::string& mail = routed.mail;
  if (!file.ReadAll(mail, file.Size())) return false;
  DebugLogF(kTag, "Processing %s", path.c_str());

  RouterEnvelope env = ParseInboundMail(mail, context.envelope);

  // Names the sending account uses for its correspondents.
  if (!env.auth_user.empty() && !context.disable_full_name_lookup && !env.names_seen.empty()) {
    const std::string account = AccountSpelling(env.auth_user);
    for (const auto& [address, name] : env.names_seen) AddEMailNameIndex(account, address, name);
  }
  // An MM4 report from a client taken without any account, trusted address
  // or sender list: anyone can write one, on any id, so it goes nowhere. A
  // peer's reports come from its account (or an address the relay trusts).
  if (env.anonymous && (env.kind == InboundMailKind::DeliveryReport || env.kind == InboundMailKind::ReadReport)) {
    DebugLogF(kTag, "Report on message ID %s from %s dropped: the SMTP client was not authenticated",
              common::PrintableText(env.message_id).c_str(), common::PrintableText(env.client_address).c_str());
    env.mms_recipients.clear();
    env.sms_recipients.clear();
  }
  if (env.disposition_notice && env.message_id.empty() && !env.references.empty()) {
    env.kind = InboundMailKind::ReadReport;
    env.message_id = env.references;
  }
  const bool acknowledgement = env.kind == InboundMailKind::ForwardAck || env.kind == InboundMailKind::OtherAck;
  if (env.kind == InboundMailKind::ReadReport || acknowledgement ||
      (env.kind == InboundMailKind::Message && env.delivery_report_requested)) {
    NormaliseReportIds(env, context.envelope.host_name);
  }
  // Judged as the mail came: a report made below from a refused forward
  // goes to the sender of this relay's own record.
  const bool handsets_named = !env.mms_recipients.empty() || !env.sms_recipients.empty();
  const bool judged = ReportToRecordedSender(env);
  if (handsets_named && env.mms_recipients.empty() && env.sms_recipients.empty() && env.ack_requested) {
    WriteAcknowledgement(env, Mm4AckStatus::Error, context);
  }
  if (acknowledgement) {
    env.mms_recipients.clear();
    env.sms_recipients.clear();
    if (env.kind == InboundMailKind::ForwardAck && !env.transaction_id.empty() && !env.message_id.empty() &&
        !env.request_status.empty() && !common::StartsWithNoCase(env.request_status, "OK")) {
      // The "Rejected" report it makes is a report like any other.
      if (env.anonymous) {
        DebugLogF(kTag, "Refused forward of message %s from %s not reported: the SMTP client was not authenticated",
                  common::PrintableText(env.message_id).c_str(), common::PrintableText(env.client_address).c_str());
      } else {
        RefusedForwardToReport(env);
      }
    }
  }
  if (!env.vasp_account.empty()) {
    quibdll::VaspAccountRecord record;
    if (quibdll::VASPFindUserRecord(env.vasp_account, record) && !record.DefaultSender().empty() &&
        (record.ForceSender() || (env.from.find('@') == std::string::npos && !IsPhoneNumberAddress(env.from)))) {
      env.from = record.DefaultSender();
    }
  } else if (!env.auth_user.empty()) {
    pradlo::SmsUserFile* users = pradlo::SMSOpenUserFile(false);
    pradlo::SmsAccountRecord record;
    if (users != nullptr && pradlo::SMSFindUserRecord(users, env.auth_user, record) &&
        !record.ForcedSenders().empty()) {
      env.sender_override = ForcedSender(record.ForcedSenders(), env.from);
      env.from = env.sender_override;
    }
    if (users != nullptr) pradlo::SMSCloseUserFile(users);
  }

  bool& stays = routed.stays;
  bool& mms_served = routed.mms_served;
  bool& sms_served = routed.sms_served;
  mms_served = judged && env.mms_recipients.empty();
  sms_served = judged && env.sms_recipients.empty();
  stays = !judged;
  ComposedMail composed;
  if (judged && (!env.mms_recipients.empty() || !env.sms_recipients.empty())) {
    composed.ids.number = NextRandomId();
    composed.ids.store_id = NewStoreId(composed.ids.number, static_cast<int64_t>(time(nullptr)));
    composed.ids.message_id = env.message_id.empty() ? composed.ids.store_id : env.message_id;
    const ComposeResult result = ComposeMailAsMms(mail, env, context.compose, composed);
    if (result == ComposeResult::HeaderFileFailed || result == ComposeResult::CompilerNotStarted) {
      stays = true;
    } else {
      if (!env.sms_recipients.empty()) {
        if (context.send_sms) context.send_sms(env, composed.text);
        sms_served = true;
      }
      mms_served = result != ComposeResult::Unreadable;
      if (result == ComposeResult::Unreadable) {
        // Delivered at a later scan, once the file can be read; the
        // acknowledgement asked for says this attempt failed.
        stays = true;
        if (env.ack_requested) WriteAcknowledgement(env, Mm4AckStatus::Error, context);
      } else if (result == ComposeResult::Compiled) {
        Mm4AckStatus status = Mm4AckStatus::Ok;
        DeliveryRequest request;
        request.recipients = env.mms_recipients;
        request.sender_account = !env.vasp_account.empty() ? "VASP:" + env.vasp_account
                                 : !env.auth_user.empty()  ? "SMS:" + env.auth_user
                                                           : std::string();
        request.sender_address = env.from;
        request.origin_text = env.client_address;
        request.submitter_text = env.from;
        request.message_number = composed.ids.number;
        request.store_id = composed.ids.store_id;
        request.message_id = composed.ids.message_id;
        request.from_email = env.vasp_account.empty() && env.auth_user.empty();
        // The SMTP server counted an SMS account's or a provider's mail as
        // it accepted it.
        request.sender_counted = env.quota_counted && !request.sender_account.empty();
        request.sms_sender = env.sender_override;
        try {
          request.pdu = std::move(composed.pdu);
        } catch (const std::bad_alloc&) {
          DebugLog(kTag, "memory allocaiton error");
          status = Mm4AckStatus::Error;
        }
        if (status == Mm4AckStatus::Ok && context.route &&
            !context.route(request.sender_account.empty() ? env.from : request.sender_account,
                           request.recipients, env.vasp_account.empty() ? std::string() : env.from,
                           request.pdu.size())) {
          // The user store could not tell whether a recipient is local:
          // the mail waits for the next scan, its acknowledgement with it.
          DebugLog(kTag, "MMS user store failure routing the mail; kept for a later try");
          mms_served = false;
          stays = true;
        } else {
          if (status == Mm4AckStatus::Ok && IsCircularRoute(env.vasp_account, request.recipients)) {
            DebugLog(kTag, "Message rejected for circular routing");
            status = Mm4AckStatus::CircularRouting;
          }
          std::string reason;
          if (status == Mm4AckStatus::Ok && context.deliver(request, &reason) == 0) {
            DebugLogF(kTag, "DeliverMMSMessage error %s", reason.c_str());
            status = Mm4AckStatus::Error;
          }
          if (request.store_failed || request.write_failed) {
            // The engine could not take it now (a store it could not
            // read, a disk that took no files): the mail waits for a
            // later scan, its acknowledgement with it.
            mms_served = false;
            stays = true;
          } else if (env.ack_requested) {
            WriteAcknowledgement(env, status, context);
          }
        }
      }
    }
    DiscardComposedMail(composed);
  }

  // Mailbox copies, one per account; a copy that cannot be written keeps
  // its recipient for the next scan.
  std::vector<std::string>& copied = routed.copied;
  for (const std::string& recipient : env.mailbox_recipients) {
    const std::string account = AccountSpelling(recipient);
    if (!pradlo::IsValidAccountName(account)) {
      DebugLogF(kTag, "Invalid mailbox %s", account.c_str());
      copied.push_back(recipient);
      continue;
    }
    std::string copy_path;
    if (PublishUniqueFile(GetUserMmsQueueDirectory(account), "RFC",
                          MailboxCopy(mail, env, account, !context.disable_full_name_lookup), copy_path,
                          &copies)) {
      copied.push_back(recipient);
      routed.copies_placed.push_back(recipient);
    } else {
      DebugLogF(kTag, "Unable to write the copy for %s", account.c_str());
      stays = true;
    }
  }
  routed.remote_served = env.remote_recipients.empty();
  if (!routed.remote_served) {
    std::string copy_path;
    routed.remote_served = PublishUniqueFile(context.quibout_dir, "RFC", RemoteCopy(mail, env), copy_path, &copies);
    routed.remote_placed = routed.remote_served;
    if (!routed.remote_served) {
      DebugLog(kTag, "Unable to write the relayed copy");
      stays = true;
    }
  }
  return true;
}

// Deletes a routed mail once its copies are durable, or rewrites it without
// the recipients served; copies_durable false: the batch's commit failed,
// so its copies count as not made (they may come twice, never not at all).
MailOutcome FinishMail(RoutedMail& routed, bool copies_durable) {
  const std::string& path = routed.path;
  const std::string& mail = routed.mail;
  plat::File& file = routed.file;
  const bool stays = routed.stays || (!copies_durable && (routed.remote_placed || !routed.copies_placed.empty()));
  const bool sms_served = routed.sms_served;
  const bool mms_served = routed.mms_served;
  const bool remote_served = routed.remote_served && (copies_durable || !routed.remote_placed);
  std::vector<std::string> copied;
  for (const std::string& recipient : routed.copied) {
    const bool placed = std::find(routed.copies_placed.begin(), routed.copies_placed.end(), recipient) !=
                        routed.copies_placed.end();
    if (copies_durable || !placed) copied.push_back(recipient);
  }
  if (stays) {
    const std::string rest = WithoutServedRecipients(mail, [&](std::string_view value) {
      if (common::StartsWithNoCase(value, "SMS:")) return sms_served;
      if (common::StartsWithNoCase(value, "REMOTEEMAIL:")) return remote_served;
      if (common::StartsWithNoCase(value, "LOCALEMAIL:")) {
        const std::string account = ExtractAddressSpec(value.substr(11));
        for (const std::string& done : copied) {
          if (done == account) return true;
        }
        return false;
      }
      return mms_served;
    });
    if (!rest.empty()) {
      if (rest.size() != mail.size() && !common::RewriteClaimedFile(file, 0, rest)) {
        DebugLogF(kTag, "Unable to rewrite %s", path.c_str());
      }
      return MailOutcome::Stays;
    }
  }
  common::DeleteClaimedFile(file);
  return MailOutcome::Deleted;
}

// The mails of a scan routed so far, finished together after one commit of
// their copies.
void FinishMails(common::QueueFileBatch& copies, std::vector<RoutedMail>& routed) {
  const bool durable = copies.Commit();
  if (!durable) DebugLog(kTag, "Unable to make the mailbox and relayed copies durable");
  for (RoutedMail& mail : routed) FinishMail(mail, durable);
  routed.clear();
}

}  // namespace

MailOutcome RouteInboundMail(const std::string& path, const InboundRouterContext& context) {
  common::QueueFileBatch copies;
  RoutedMail routed;
  if (!RouteMail(path, context, copies, routed)) return MailOutcome::Busy;
  const bool durable = copies.Commit();
  if (!durable) DebugLog(kTag, "Unable to make the mailbox and relayed copies durable");
  return FinishMail(routed, durable);
}

size_t ScanInboundMail(const InboundRouterContext& context) {
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(context.quibin_dir, "*.RFC", entries);
  // The copies of several mails share one flush: a burst of mails costs a
  // flush per kMailsPerCommit mails (or kBytesPerCommit of them), not one
  // each. Each mail stays claimed until its copies are durable.
  constexpr size_t kMailsPerCommit = 32;
  constexpr size_t kBytesPerCommit = size_t{8} << 20;
  common::QueueFileBatch copies;
  std::vector<RoutedMail> routed;
  size_t bytes = 0;
  size_t handled = 0;
  for (const plat::DirEntry& entry : entries) {
    if (entry.is_dir || common::StopRequested()) continue;
    RoutedMail mail;
    if (!RouteMail(context.quibin_dir + entry.name, context, copies, mail)) continue;
    ++handled;
    bytes += mail.mail.size();
    routed.push_back(std::move(mail));
    if (routed.size() >= kMailsPerCommit || bytes >= kBytesPerCommit) {
      FinishMails(copies, routed);
      bytes = 0;
    }
  }
  FinishMails(copies, routed);
  return handled;
}

std::string ConvertMailPart(const std::string& path, std::string_view type, std::string* new_type) {
  const bool wav = Settings().ConvertEMailWAVAMR &&
                   (common::EqualsNoCase(type, "audio/wav") || common::EqualsNoCase(type, "audio/x-wav"));
  const bool bmp = !wav && Settings().ConvertEMailBMPJPG && common::EqualsNoCase(type, "image/bmp");
  if (!wav && !bmp) return "";
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const std::string target =
      path.substr(0, dot != std::string::npos && dot > slash ? dot : path.size()) + (wav ? ".amr" : ".jpg");
  // Another part of the mail may have that name already: it is kept, and
  // this part goes unconverted.
  if (plat::FileExists(target)) return "";
  if (wav) {
    ConvertWAVtoAMR(path, target);
  } else {
    ConvertImage(path, "image/bmp", target, "image/jpeg", true, 0, 0);
  }
  if (GetFileSizeByName(target) == 0) {
    plat::RemoveFile(target);
    return "";
  }
  *new_type = wav ? "audio/amr" : "image/jpeg";
  return target;
}

InboundRouterContext MakeInboundRouterContext() {
  const RelaySettings& settings = Settings();
  InboundRouterContext context;
  context.envelope.system_users = settings.SystemUsers;
  context.envelope.domain_name = GetDomainName();
  context.envelope.host_name = GetHostName();
  context.disable_full_name_lookup = settings.DisableEmailFullNameLookup;
  context.mm4_ack_to_source_ip = settings.MM4AckToSourceIP;
  context.quibin_dir = DataDir("QUIBIN/");
  context.quibout_dir = DataDir("QUIBOUT/");
  context.quiback_dir = DataDir("QUIBACK/");
  MailToMmsSettings& compose = context.compose;
  compose.decode_dir = context.quibin_dir + "DECODE/";
  compose.compiler = pradlo::GetRealProgramDirectory() + "tamblo";
  compose.auto_smil = settings.EMailAutoSmil;
  compose.smil.old_format = settings.EMailAutoSmilOldFormat;
  compose.smil.header = settings.EMailAutoSmilHeader;
  compose.smil.par_text = settings.EMailAutoSmilParDurText;
  compose.smil.par_image = settings.EMailAutoSmilParDurImage;
  compose.smil.par_video = settings.EMailAutoSmilParDurVideo;
  compose.enable_read_receipt = settings.EnableReadReceipt;
  compose.no_subject = pradlo::QuibIniGetProfileString("QUIB", "MMSNoSubject");
  compose.now = static_cast<int64_t>(time(nullptr));
  compose.new_id = NextRandomId;
  static BlockList blocked(pradlo::GetProgramDataDirectory() + "MMSBLOCK.TXT");
  const ContentTypeFiles files = InstalledContentTypeFiles();
  const bool allow_all = common::IsTrueValue(pradlo::QuibIniGetProfileString("QUIB", "SMTPAllowAllContentTypes"));
  compose.policy.allowed = [files, allow_all](std::string_view type) {
    return IsAllowedMmsContentType(type, blocked, files, allow_all);
  };
  compose.policy.type_for_extension = [files](std::string_view extension) {
    return GetMimeTypeForExtension(extension, files);
  };
  compose.policy.log = [](const std::string& line) { DebugLog("ParseAttachmentsFromInboundMessage", line.c_str()); };
  compose.extension_for = [files](std::string_view type) { return GetExtensionForMimeType(type, files); };
  compose.wav_to_amr = settings.ConvertEMailWAVAMR;
  compose.bmp_to_jpg = settings.ConvertEMailBMPJPG;
  if (compose.wav_to_amr || compose.bmp_to_jpg) compose.convert = ConvertMailPart;
  context.deliver = DeliverMMSMessage;
  context.send_sms = [](const RouterEnvelope& env, const ComposedText& text) {
    SendMailAsSms(env, text, CurrentMailToSmsSettings());
  };
  context.route = [](std::string_view sender, std::vector<std::string>& lines, std::string_view vasp_sender,
                     uint64_t size) { return RouteRecipientLines(sender, lines, vasp_sender, "", size); };
  return context;
}

void ThreadRouteSMTPIn() {
  ThreadFrame frame(kTag);
  while (!common::StopRequested()) {
    InboundRouterContext context = MakeInboundRouterContext();
    plat::CreateDirectoryPath(context.quibin_dir);
    ScanInboundMail(context);
    common::SleepUnlessStopping(1000);
  }
}

}  // namespace relay
