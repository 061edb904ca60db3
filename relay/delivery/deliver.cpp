// The delivery engine: entry checks, recipient classification, the verdict
// and the passes (SMS text, WAP push and SMS push recipients, phone
// recipients of a message, a delivery report or a read report, route
// recipients, and e-mail recipients through the e-mail pass set at start).
#include "relay/delivery/deliver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>

#include "common/queue/flush_together.h"
#include "common/queue/journal.h"
#include "common/queue/queue_file_writer.h"
#include "common/queue/quota_files.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/wap_push.h"
#include "common/wsp/wsp_codec.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "platform/thread.h"
#include "common/runtime/library_binding.h"
#include "platform/file.h"
#include "relay/accounts/accounting.h"
#include "relay/accounts/quotas.h"
#include "relay/core/counters.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/text_utils.h"
#include "relay/core/transaction_log.h"
#include "relay/delivery/mmsin_handoff.h"
#include "relay/delivery/phone_pass.h"
#include "relay/delivery/push_only_pass.h"
#include "relay/delivery/read_report_pass.h"
#include "relay/delivery/sms_text_pass.h"
#include "relay/delivery/vasp_queue_pass.h"
#include "relay/mms/addresses.h"
#include "relay/routing/outbound_routing.h"
#include "relay/store/message_origin.h"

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

uint32_t SenderCountedRecipients(const std::vector<std::string>& lines) {
  const bool email_free = Settings().NoChargeMMSToEMail;
  uint32_t count = 0;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    const ParsedLine parsed = ParseRecipientLine(line);
    if (parsed.kind == RecipientKind::kDisplayTo || parsed.kind == RecipientKind::kDisplayCc) continue;
    if (email_free && !parsed.has_type && parsed.address.find('@') != std::string::npos) continue;
    ++count;
  }
  return count;
}

CountedDelivery DeliverCountingSender(DeliveryRequest& request, DeliverFunction deliver,
                                      std::string* reason) {
  if (request.sender_account.empty()) {
    return deliver(request, reason) != 0 ? CountedDelivery::kDelivered : CountedDelivery::kNotDelivered;
  }
  // The count is made durable by the engine's commit with the message's
  // files (or by the flush below when no file carried it).
  common::ChargeFlushes charges;
  std::string refusal;
  if (!CheckMmsMessageQuota(request.sender_account, SenderCountedRecipients(request.recipients),
                            false, &refusal)) {
    charges.Undo();  // a provider's count whose credit then refused
    if (reason != nullptr) *reason = refusal;
    return CountedDelivery::kOverQuota;
  }
  request.sender_counted = true;
  if (deliver(request, reason) != 0) {
    charges.Flush();
    return CountedDelivery::kDelivered;
  }
  charges.Undo();
  return CountedDelivery::kNotDelivered;
}

namespace {

const common::SqlApi* g_sql_override = nullptr;
bool g_sql_overridden = false;

const common::SqlApi* MessageIdStore() {
  return g_sql_overridden ? g_sql_override : common::Sql();
}

bool IsPlainLevel(std::string_view name) {
  return !name.empty() && common::PathLevel(name, true) == name;
}

// Each of a "A:B" route list names a directory of the route workers.
bool IsPlainRouteList(std::string_view routes) {
  if (routes.empty()) return false;
  for (size_t from = 0; from <= routes.size();) {
    size_t colon = routes.find(':', from);
    if (colon == std::string_view::npos) colon = routes.size();
    if (!IsPlainLevel(routes.substr(from, colon - from))) return false;
    from = colon + 1;
  }
  return true;
}

// Whether a route list is the name of a route folder that can be no route
// ("q:2", which a recipient's list reads as the routes q and 2): no worker
// serves that folder, so the message would wait in the route queue for ever.
// Logged when it does.
bool NamesARefusedRoute(std::string_view routes) {
  if (IsRouteName(routes) || !plat::DirectoryExists(GetVaspConfigDir() + "VASPOUT/" + std::string(routes))) {
    return false;
  }
  DebugLogF(kTag, "Route %s refused: a route name may not hold \":\" or \",\"",
            common::PrintableText(routes).c_str());
  return true;
}

// A message queued for routes none of which exists waits for one to be
// made (a worker then takes it) and fails at the workers' RetryMaxAge
// (FailEntriesOfMissingRoutes): said once for each such list, so that
// nothing waits unseen.
void NoteMissingRoute(std::string_view routes) {
  if (RouteListNamesARoute(routes)) return;
  static std::mutex lock;
  static std::set<std::string> noted;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (noted.size() >= 1000 || !noted.insert(std::string(routes)).second) return;
  }
  DebugLogF(kTag, "Route %s does not exist (no folder VASPOUT/ of that name): its messages wait in the "
            "route queue until it is made, and fail after RetryMaxAge minutes",
            common::PrintableText(routes).c_str());
}

std::string VaspIni(const char* side, std::string_view name) {
  return GetVaspConfigDir() + side + std::string(name) + "/VASP.INI";
}

// The sender the store records for a message, whom its reports go back to:
// its sender address; a handset names none of its own, and is recorded by
// the MMS user it logged in as.
std::string RecordedSender(const DeliveryRequest& r) {
  const std::string_view account = r.sender_account;
  if (!r.sender_address.empty() || account.empty() || IsVaspAccount(account) ||
      common::StartsWithNoCase(account, "SMS:") || common::StartsWithNoCase(account, "localsystem-")) {
    return r.sender_address;
  }
  return r.sender_account;
}

// Steps of a delivery or read report: its message's route, when the message
// id store knows where the message came from.
std::string ReportRoute(const DeliveryCall& call) {
  const DeliveryRequest& r = call.request;
  MessageOrigin origin;
  if (r.message_id.empty() || !Settings().AutoRouteReceipts ||
      LookUpMessageOrigin(MessageIdStore(), r.message_id, &origin) != OriginLookup::kFound) {
    return {};
  }
  const std::string id = common::PrintableText(r.message_id);
  std::string route = common::PrintableText(origin.route);
  if (!route.empty()) {
    DebugLogF(kTag, "Message ID %s receipt originally came from %s via %s", id.c_str(),
              common::PrintableText(origin.sender).c_str(), route.c_str());
    if (!IsPlainLevel(route)) {
      route.clear();
    } else {
      const std::string ack = pradlo::IniGetString(VaspIni("VASPIN/", route), "VASP", "MM4AckRoute");
      if (!ack.empty()) route = IsPlainLevel(ack) ? ack : std::string();
      DebugLogF(kTag, "Message ID %s receipt should route via %s", id.c_str(),
                common::PrintableText(route).c_str());
      if (!route.empty() && !plat::FileExists(VaspIni("VASPOUT/", route))) {
        DebugLogF(kTag, "Message ID %s receipt route %s dropped: no %s", id.c_str(), route.c_str(),
                  VaspIni("VASPOUT/", route).c_str());
        route.clear();
      }
    }
  }
  // A report addressed to someone other than the first sender is only logged.
  const std::string& first = origin.sender;
  if (!first.empty()) {
    const std::string* only = nullptr;
    size_t lines = 0;
    for (const std::string& line : r.recipients) {
      if (line.empty()) continue;
      ++lines;
      only = &line;
    }
    if (lines == 1) {
      const std::string bare = ParseRecipientLine(*only).bare;
      if (!common::EqualsNoCase(bare, first)) {
        DebugLogF(kTag, "Message ID %s, receipt should go to %s, not %s", id.c_str(),
                  common::PrintableText(first).c_str(), common::PrintableText(bare).c_str());
      }
    }
  }
  return route;
}

// "localuser:<account>": the account's mailbox at this relay's domain, when
// the account may use mail; "" otherwise.
std::string LocalUserRoute(std::string_view route) {
  const std::string account(route.substr(10));
  std::string out;
  pradlo::SmsUserFile* users = pradlo::SMSOpenUserFile(false);
  if (users == nullptr) return out;
  pradlo::SmsAccountRecord record;
  if (pradlo::IsValidAccountName(account) && pradlo::SMSFindUserRecord(users, account, record) &&
      record.SmtpLogin()) {
    std::string domain = GetDomainName();
    if (domain.empty()) domain = GetHostName();
    if (domain.empty()) domain = "zintsms";
    out = account + "@" + domain;
  }
  pradlo::SMSCloseUserFile(users);
  return out;
}

// An MMS user's account: not a provider, an SMS account or the relay itself.
bool IsUserAccount(std::string_view account) {
  return quibdll::IsValidMmsUserKey(account) && !IsVaspAccount(account) &&
         !common::StartsWithNoCase(account, "SMS:") && !common::StartsWithNoCase(account, "localsystem-");
}

// Refusal of a line: the text (control characters removed) into error_text
// and the log under tag; the call is invalid.
void Refuse(std::string* error_text, const char* tag, const std::string& text, bool& invalid) {
  const std::string safe = common::PrintableText(text);
  if (error_text != nullptr) *error_text = safe;
  DebugLog(tag, safe.c_str());
  invalid = true;
}

int DeliverOnRoute(DeliveryCall& call, std::string route, std::string* error_text);

// The charge of one e-mail recipient. The sender pays for a mail it sent
// (unless NoChargeMMSToEMail), but not a message that came in as mail (its
// recipient asked for nothing) nor the relay's own senders; an "SMS:"
// account's quota and credit count SMS, and a mail is none.
void ChargeEmailRecipient(const DeliveryCall& call, const std::string& address) {
  const DeliveryRequest& r = call.request;
  if (r.from_email || common::StartsWithNoCase(r.sender_account, "localsystem-")) return;
  DebugLogF(kTag, "%s sending to %s", common::PrintableText(r.sender_account).c_str(),
            common::PrintableText(address).c_str());
  if (r.sender_account.empty() || common::StartsWithNoCase(r.sender_account, "SMS:")) return;
  if (!Settings().NoChargeMMSToEMail && !r.sender_counted) {
    CheckMmsMessageQuota(r.sender_account, 1, false, nullptr);
  }
  MMSAccountingCallback("MMSSend", r.sender_account, address, r.store_id, r.pdu.size(), {},
                        IsVaspAccount(r.sender_account) ? std::string_view(r.sender_address)
                                                        : std::string_view(),
                        AccountingHeaderText(r.pdu, r.request_data));
}

// Threads that commit message ids beside the requests' file flushes (a
// request whose add no helper took runs it itself once its files are done).
constexpr size_t kIdAddHelpers = 8;

// Whether the message's files wait for a flush of the disk: only then is
// there a wait for the id's commit to overlap. On a file system held in
// memory nothing flushes, and the hand-off to a helper would cost the
// request more than it saves. Asked once a thread while the data directory
// stays where it is.
bool FilesWaitForTheDisk() {
  thread_local std::string asked;
  thread_local bool disk = true;
  const std::string dir = QuibDataDirectoryPath();
  if (dir != asked) {
    asked = dir;
    disk = !plat::OnMemoryFileSystem(dir);
  }
  return disk;
}

common::FlushTogether& IdAddHelpers() {
  static common::FlushTogether* helpers = new common::FlushTogether(kIdAddHelpers, "IdAdd");
  return *helpers;
}

// The message id, its sender and account (empty: none) of a local id note.
constexpr size_t kLocalIdNoteFields = 3;

}  // namespace

std::string LocalIdNote(std::string_view message_id, std::string_view sender,
                        std::string_view account) {
  return common::EncodeJournalTexts({message_id, sender, account});
}

void ReplayLocalIdNote(const std::string& path, std::string_view payload) {
  const std::string_view name(kLocalIdNote);
  if (path.size() <= name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0 ||
      path[path.size() - name.size() - 1] != '/') {
    return;
  }
  std::vector<std::string_view> texts;
  if (!common::DecodeJournalTexts(payload, texts) || texts.size() != kLocalIdNoteFields) return;
  const common::SqlApi* sql = MessageIdStore();
  if (sql == nullptr || sql->sqlMMSLocalIDAdd == nullptr) return;
  const std::string id(texts[0]), sender(texts[1]), account(texts[2]);
  if (sql->sqlMMSLocalIDAdd(id.c_str(), sender.c_str(), account.empty() ? nullptr : account.c_str()) == 0) {
    DebugLogF(kTag, "Message ID %s of the journal could not be stored again",
              common::PrintableText(id).c_str());
  }
}

void SetMessageIdStoreForTest(const common::SqlApi* sql) {
  g_sql_override = sql;
  g_sql_overridden = true;
}

int DeliverMMSMessage(DeliveryRequest& request, std::string* error_text) {
  if (error_text != nullptr) error_text->clear();
  GetExternalPushFlags();

  DeliveryCall call{request};
  call.host = GetHostName();
  if (call.host.empty()) call.host = "X";
  if (!request.sender_address.empty()) {
    const std::string override_host = pradlo::QuibIniGetProfileString(
        "HostNameSenderOverride", ParseRecipientLine(request.sender_address).bare);
    if (!override_host.empty()) call.host = override_host;
  }
  for (const std::string& arg : request.extra_args) {
    if (common::StartsWithNoCase(arg, "MMWAPURLOnly=")) {
      call.url_only = pradlo::IniValueIsTrue(std::string_view(arg).substr(13));
    }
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

  // Reports go back along their message's route; other messages are
  // recorded so that their reports can. With the queue journal the id's
  // commit makes no flush of its own: the id goes as a note into the
  // journal with the message's files, covered by their one group flush,
  // and back into the store at the next start (ReplayLocalIdNote); a
  // request whose files' commit did not carry it is answered only after
  // the add was made again with the store's flush. Else, on a disk, the
  // id's commit (the SQL store's own flush) runs on a helper while this
  // thread places and flushes the message's files: the request waits for
  // the longer of the two flushes, not for both in turn, and returns (to
  // be answered) only once both ended. Where the files wait for no flush,
  // the add runs first on this thread. As before, the add's result does
  // not decide the request's.
  if (call.delivery_report || call.read_report) {
    return DeliverOnRoute(call, ReportRoute(call), error_text);
  }
  const common::SqlApi* sql = MessageIdStore();
  if (sql == nullptr || sql->sqlMMSLocalIDAdd == nullptr || request.message_id.empty()) {
    return DeliverOnRoute(call, std::string(), error_text);
  }
  const std::string account =
      IsVaspAccount(request.sender_account) ? request.sender_account.substr(5) : std::string();
  const char* via = account.empty() ? nullptr : account.c_str();
  const std::string sender = RecordedSender(request);
  auto add_id = [&] { sql->sqlMMSLocalIDAdd(request.message_id.c_str(), sender.c_str(), via); };
  const common::Journal* journal = common::QueueJournal();
  if (journal != nullptr && !journal->failed() && sql->sqlMMSLocalIDAddUnflushed != nullptr) {
    const int added = sql->sqlMMSLocalIDAddUnflushed(request.message_id.c_str(), sender.c_str(), via);
    if (added == 1) call.id_note = LocalIdNote(request.message_id, sender, account);
    const int result = DeliverOnRoute(call, std::string(), error_text);
    if (result == 1 && added != 2 && !call.id_note_journaled) add_id();
    return result;
  }
  if (!FilesWaitForTheDisk()) {
    add_id();
    return DeliverOnRoute(call, std::string(), error_text);
  }
  int result = 0;
  IdAddHelpers().Run(2, [&](size_t task) {
    if (task == 0) {
      result = DeliverOnRoute(call, std::string(), error_text);
    } else {
      add_id();
    }
  });
  return result;
}

namespace {

// The rest of a delivery once the route of a report is known (empty for
// other messages): routing, classification and the passes.
int DeliverOnRoute(DeliveryCall& call, std::string route, std::string* error_text) {
  DeliveryRequest& request = call.request;
  // The passes ask the user store about the same users again: one answer
  // each for the whole call, so that a check made before anything is
  // written holds for the passes too.
  const quibdll::UserRecordScope users;
  // The route of everything an application provider sends.
  if (route.empty() && IsVaspAccount(request.sender_account)) {
    const std::string account = request.sender_account.substr(5);
    if (!IsPlainLevel(account)) {
      if (error_text != nullptr) *error_text = "Account name refused";
      DebugLog(kTag, "Account name refused");
      return 0;
    }
    route = pradlo::IniGetString(VaspIni("VASPIN/", account), "VASP", "MMSRouting");
    if (route.size() > 250) route.clear();
  }
  if (common::StartsWithNoCase(route, "localuser:")) route = LocalUserRoute(route);

  if (!route.empty()) {
    if (route.find('@') != std::string::npos) {
      bool first = true;
      for (std::string& line : request.recipients) {
        if (first) {
          line = "TO: " + route;
          first = false;
        } else {
          line.clear();
        }
      }
      if (first) request.recipients.push_back("TO: " + route);
    } else if (common::EqualsNoCase(route, "~MMSIN")) {
      return MmsInHandOff(call);
    } else {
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
  }

  // Classification.
  const AddressSettings numbering = NumberingSettings();
  bool invalid = false;
  size_t deliverable = 0;
  size_t push_only = 0;
  size_t sms_text = 0;
  for (std::string& line : request.recipients) {
    if (line.empty()) continue;
    ParsedLine parsed = ParseRecipientLine(line);
    if (parsed.kind == RecipientKind::kDisplayTo || parsed.kind == RecipientKind::kDisplayCc) continue;
    ++call.counted;
    if (line.size() > kMaxLine || parsed.address.size() > kMaxAddress) {
      Refuse(error_text, kTag, "Invalid Recipient: " + line.substr(0, kMaxLine), invalid);
      continue;
    }
    std::string address = parsed.address;
    if (ApplyShortCode(address, numbering) && address != parsed.address) {
      line = line.substr(0, line.size() - parsed.address.size()) + address;
      parsed = ParseRecipientLine(line);
    }
    if (parsed.has_type) {
      std::string_view cls = std::string_view(parsed.type_text).substr(6);
      if (common::StartsWithNoCase(cls, "PLMN")) {
        DebugLog(kTag, "Found Phone Recip");
        ++call.phone;
        ++deliverable;
      } else if (common::StartsWithNoCase(cls, "VASP:")) {
        const std::string_view routes = cls.substr(5);
        if (!IsPlainRouteList(routes)) {
          Refuse(error_text, kRefusalTag, "Invalid Recipient: " + line, invalid);
          continue;
        }
        if (NamesARefusedRoute(routes)) {
          Refuse(error_text, kRefusalTag, "Invalid Recipient: " + line, invalid);
          continue;
        }
        DebugLogF(kTag, "Found VASP Recip - %s", common::PrintableText(routes).c_str());
        NoteMissingRoute(routes);
        ++call.route;
        ++deliverable;
      } else if (common::StartsWithNoCase(cls, "WAPP") || common::StartsWithNoCase(cls, "SMSP")) {
        DebugLog(kTag, common::StartsWithNoCase(cls, "WAPP") ? "Found WAP Push Recip"
                                                             : "Found SMS Push Recip");
        ++push_only;
        ++deliverable;
      } else if (common::StartsWithNoCase(cls, "SMS::")) {
        DebugLog(kTag, "Found SMS Recip");
        ++sms_text;
        ++deliverable;
      } else if (common::StartsWithNoCase(cls, "DENY")) {
        Refuse(error_text, kRefusalTag, "Unsupported Recipient: " + parsed.bare, invalid);
      } else {
        Refuse(error_text, kRefusalTag, "Invalid Recipient: " + line, invalid);
      }
    } else if (parsed.address.find('@') != std::string::npos) {
      // An e-mail address: an outbound route may take it.
      std::string mail_route;
      const std::string& by = !request.sms_sender.empty() ? request.sms_sender : request.sender_address;
      std::string protocol;
      if (CheckOutboundRouting(by, parsed.address, {}, false, true, mail_route)) {
        const std::string first = mail_route.substr(0, mail_route.find(':'));
        if (IsPlainLevel(first)) {
          protocol = GetCachedProfileString("VASP", "Protocol", "", VaspIni("VASPOUT/", first));
          protocol.resize(std::min<size_t>(protocol.size(), 50));
        }
      }
      if (!mail_route.empty() && !common::EqualsNoCase(protocol, "Direct") &&
          !common::EqualsNoCase(protocol, "WAPPush") && !common::EqualsNoCase(protocol, "SMSPush")) {
        if (common::EqualsNoCase(protocol, "SMS") || common::EqualsNoCase(protocol, "BlockMessage")) {
          Refuse(error_text, kRefusalTag, "Unsupported Recipient: " + parsed.address, invalid);
        } else if (!IsPlainRouteList(mail_route)) {
          Refuse(error_text, kRefusalTag, "Invalid Recipient: " + line, invalid);
        } else if (NamesARefusedRoute(mail_route)) {
          Refuse(error_text, kRefusalTag, "Invalid Recipient: " + line, invalid);
        } else {
          // The tag stays: the route's message lists the address in its To or Cc.
          line = line.substr(0, line.size() - parsed.address.size()) + ExtractAddressSpec(parsed.bare) +
                 "/TYPE=VASP:" + mail_route;
          DebugLogF(kTag, "Found VASP Recip - %s", common::PrintableText(mail_route).c_str());
          NoteMissingRoute(mail_route);
          ++call.route;
          ++deliverable;
        }
      } else if (GetEmailPass() == nullptr || call.delivery_report || call.read_report) {
        DebugLog(kTag, "No delivery pass for e-mail recipients yet");
        Refuse(error_text, kRefusalTag, "Unsupported Recipient: " + parsed.address, invalid);
      } else {
        DebugLog(kTag, "Found E-Mail Recip");
        ++call.email;
        ++deliverable;
      }
    } else if (!parsed.address.empty()) {
      Refuse(error_text, kTag, "Invalid Recipient: " + line, invalid);
    }
  }
  if (invalid || deliverable == 0) {
    DebugLog(kTag, "Invalid recips or no recips");
    return 0;
  }
  // The e-mail pass names an MMS user sender by its alias: a store that
  // cannot say whether it has one keeps the whole message back, before
  // anything is written, rather than mail it from the number the alias
  // stands for.
  if (call.email > 0 && IsUserAccount(request.sender_account)) {
    quibdll::MmsUserRecord record;
    if (quibdll::QuibLookUpUser(request.sender_account, record) == quibdll::Lookup::kFailed) {
      DebugLogF(kTag, "MMS user store failure looking up %s; kept for a later try",
                common::PrintableText(request.sender_account).c_str());
      if (error_text != nullptr) *error_text = quibdll::kTryLaterText;
      request.store_failed = true;
      return 0;
    }
  }

  // The recipients' charges are written in place as the passes go and made
  // durable by the batch's last commit, with its files: one wait for both.
  common::ChargeFlushes charges;
  common::QueueFileBatch batch;
  bool ok = true;
  const bool report = call.delivery_report || call.read_report;
  // A recipient the gateway or a route queue did not take is logged FAILED
  // by its pass. Once any recipient was handed on the message is accepted:
  // a resend would hand the others on twice. Only when none was is it
  // refused, so that its sender (or the undelivered-message scan) tries
  // again.
  const size_t texts = sms_text > 0 && !report ? SmsTextPass(call) : 0;
  if (call.read_report) {
    if (call.phone > 0 || push_only > 0) ReadReportPass(call);
  } else if (call.phone > 0 || push_only > 0) {
    ok = (call.delivery_report ? DeliveryReportPass(call, batch) : PhonePass(call, batch)) && ok;
  }
  // After the stored message is durable, so no link points at nothing.
  if (push_only > 0 && !report) PushOnlyPass(call);
  const size_t routed = call.route > 0 ? VaspQueuePass(call, batch) : 0;
  if (call.phone == 0 && push_only == 0 && call.email == 0 && texts == 0 && routed == 0) {
    DebugLog(kTag, "No recipient was handed on");
    ok = false;
  }
  if (call.email > 0) {
    EmailPass pass = GetEmailPass();
    if (pass == nullptr || !pass(request, batch)) {
      DebugLog(kTag, "Error creating the outbound mail file");
      call.write_failed = true;
      ok = false;
    } else {
      for (const std::string& line : request.recipients) {
        if (line.empty()) continue;
        const ParsedLine p = ParseRecipientLine(line);
        if (p.kind == RecipientKind::kDisplayTo || p.kind == RecipientKind::kDisplayCc ||
            p.has_type || p.address.find('@') == std::string::npos) {
          continue;
        }
        AddTrafficStatistic(IsVaspAccount(request.sender_account) ? kMmsInVasp : kMmsInUser, 1);
        ChargeEmailRecipient(call, ExtractAddressSpec(p.address));
      }
    }
  }
  if (!call.id_note.empty()) batch.Note(kLocalIdNote, call.id_note);
  const bool committed = batch.Commit();
  call.id_note_journaled = committed && batch.notes_journaled();
  if (!committed) {
    DebugLogF(kTag, "Commit of the delivered files failed (errno %d)", errno);
    call.write_failed = true;
    ok = false;
    // The request is refused: it is not charged either.
    charges.Undo();
  }
  if (!call.delivery_report && !call.read_report) AppendStatusSections(call);
  // Refused because the disk could not take its files: not the message's
  // fault, so its sender is told to try again.
  request.write_failed = !ok && call.write_failed;
  return ok ? 1 : 0;
}

}  // namespace

void AccountingStep(const DeliveryCall& call, std::string_view recipient,
                    std::string_view message_id) {
  AddTrafficStatistic(IsVaspAccount(call.request.sender_account) ? kMmsInVasp : kMmsInUser, 1);
  AddTrafficStatistic(kMmsOutQuib, 1);
  ChargeRecipient(call, recipient, message_id, {}, {});
}

void ChargeRecipient(const DeliveryCall& call, std::string_view recipient,
                     std::string_view message_id, std::string_view vasp,
                     std::string_view file_name) {
  const DeliveryRequest& r = call.request;
  const char* event = call.delivery_report ? "MMSDeliveryReport"
                      : call.read_report   ? "MMSReadReport"
                                           : "MMSSend";
  if (common::StartsWithNoCase(r.sender_account, "SMS:") && !r.from_email) {
    const std::string account = r.sender_account.substr(4);
    AccountSms sms;
    LogAccountSms(account, "SMSSubmit", recipient, r.origin_text,
                  file_name.empty() ? std::string_view("unknown") : file_name, "SendMMS", sms);
    SMSAccountingEvent("SMSSend", account, recipient,
                       file_name.empty() ? std::string_view("unknown") : file_name);
    AdjustCreditUnits(account, nullptr, 1, false);
    if (!r.sender_counted) CheckMessageQuota(account, 1, false, nullptr);
    return;
  }
  if (r.from_email) {
    CheckMmsMessageQuota(recipient, 1, false, nullptr);
    MMSAccountingCallback("MMSEMail", r.sender_account.empty() ? r.sender_address : r.sender_account,
                          recipient, message_id, r.pdu.size(), vasp, {},
                          AccountingHeaderText(r.pdu, r.request_data));
    return;
  }
  if (r.sender_account.empty() || common::StartsWithNoCase(r.sender_account, "localsystem-")) return;
  if (!r.sender_counted) CheckMmsMessageQuota(r.sender_account, 1, false, nullptr);
  MMSAccountingCallback(event, r.sender_account, recipient, message_id, r.pdu.size(), vasp,
                        IsVaspAccount(r.sender_account) ? std::string_view(r.sender_address)
                                                        : std::string_view(),
                        AccountingHeaderText(r.pdu, r.request_data));
}

}  // namespace relay
