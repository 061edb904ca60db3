// Submissions to the SMPP server: the receive callback, the account checks
// and the queue file of each message.
#include "gateway/submit/smpp/smpp_server_submit.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "common/queue/quota_files.h"
#include "common/queue/queue_file_writer.h"
#include "common/strings/strings.h"
#include "gateway/accounts/accounting.h"
#include "gateway/accounts/quotas.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/settings.h"
#include "gateway/core/statistics.h"
#include "gateway/core/unique_id.h"
#include "gateway/message/queue_file.h"
#include "gateway/message/udh.h"
#include "gateway/submit/smpp/smpp_server_accounts.h"
#include "gateway/submit/smpp/smpp_server_split.h"
#include "gateway/submit/web/web_auth.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr char kTag[] = "SMPPServerReceiveMessageCallback";
constexpr char kSendEvent[] = "SMSSend";
constexpr uint32_t kNoEntryLimit = 1000000;
constexpr int64_t kDefaultCharge = 1000;  // one message, in thousandths

// Widths of the extra parameters as the queue file takes them.
constexpr size_t kMaxExtraText = 99;
constexpr size_t kMaxExtraRoute = 249;
constexpr size_t kMaxOptionsText = 499;

// A long message whose segments stop arriving is forgotten after this long.
constexpr uint32_t kLongMessageIdleMs = 10 * 60 * 1000;
constexpr uint32_t kLongMessagePruneMs = 60 * 1000;
// Messages in progress kept at most: a client that floods the server with
// parts of messages it never completes cannot grow the table without end.
constexpr size_t kMaxLongMessages = 100000;

std::string Text(const char* p) { return p != nullptr ? std::string(p) : std::string(); }

std::string Cut(std::string text, size_t width) {
  text = common::OneLineValue(text);
  common::CutAtUtf8Boundary(text, width);
  return text;
}

size_t EscapedLength(std::string_view text) {
  size_t length = 0;
  for (char c : text) {
    if (c == '\0') continue;
    length += (c == '\r' || c == '\n') ? 2 : 1;
  }
  return length;
}

std::string ApplyForcedSender(const std::string& sender, const std::string& forced) {
  if (forced.empty() || common::IsNameInList(sender, forced)) return sender;
  std::string first = forced.substr(0, forced.find(','));
  common::TrimRight(first);
  return first;
}

AccountingFields FieldsOf(const SmppServerSubmission& m) {
  AccountingFields fields = AccountingFieldsOf(m, m.account);
  fields.submit_address = m.submitter;
  return fields;
}

// The status a message gets before any account check when one of its texts
// cannot stand in its queue-file line; 0 when all fit.
uint32_t CheckWidths(const SmppServerSubmission& m) {
  if (m.PhoneNumber.empty() || m.PhoneNumber.size() > kMaxPhoneNumber) {
    return kSmppStatusInvalidDest;
  }
  if (m.Sender.size() > kMaxSender) return kSmppStatusInvalidSource;
  if (m.UDH.size() > kMaxUdh) return kSmppStatusInvalidLength;
  const size_t data = m.Binary ? m.Data.size() : EscapedLength(m.Data);
  if (data > kMaxData) return kSmppStatusInvalidLength;
  return kSmppStatusOk;
}

std::string QueueFileTextOf(const SmppServerSubmission& m, const std::string& sender,
                            const SmppServerExtras& extras) {
  common::QueueFileText t;
  t.Add("SubmittedBy", m.submitter);
  t.Add("SubmitUser", m.account);
  t.Add("Sender", sender);
  t.Add("PhoneNumber", m.PhoneNumber);
  t.AddEscaped("Data", m.Data);
  t.AddIfSet("UDH", m.UDH);
  t.AddHexByte("pid", m.PID);
  t.AddHexByte("dcs", m.DCS);
  t.Add("Binary", m.Binary ? "1" : "0");
  t.AddFlag("ReceiptRequested", (m.MessageFlags & kFlagReceiptRequested) != 0);
  t.AddFlag("NonDelReceiptRequested", (m.MessageFlags & kFlagNonDelReceiptRequested) != 0);
  if (m.MessageFlags & kFlagIsReceipt) {
    if ((m.MessageFlags & kFlagReceiptIntransit) == kFlagReceiptIntransit) {
      t.AddFlag("ReceiptIntransit", true);
    } else if ((m.MessageFlags & kFlagReceiptFailed) == kFlagReceiptFailed) {
      t.AddFlag("ReceiptFailed", true);
    } else {
      t.AddFlag("ReceiptDelivered", true);
    }
    t.AddIfSet("ReceiptMessageId", m.ReceiptMessageId);
  }
  t.AddIfSet("ServiceType", extras.service_type);
  t.AddIfSet("Validity", extras.validity);
  t.AddIfSet("SMPPOptions", extras.options);
  t.AddIfSet("SMSCRoute", extras.smsc_route);
  t.AddIfSet("RouteToLocalUser", extras.local_user);
  return t.text();
}

// What the account's checks decided for a message and each of its parts.
struct SmppServerCharge {
  std::string route;      // the requested route, or the pre-authorisation's
  std::string charge;     // RouteCharge of the pre-authorisation, thousandths
  std::string user_data;  // UserData of the pre-authorisation
  int64_t Cost() const { return charge.empty() ? kDefaultCharge : ParseCreditValue(charge); }
  // Per part taken on, the count of the thread's charges before its own
  // (common::ChargeFlushes::Undo gives back that part and the later ones).
  std::vector<size_t> taken;
};

// The quota, the pre-authorisation, then the quota and credit of each of
// the parts taken on, each checked and counted in one step so that
// concurrent messages cannot together pass the account's limits. The caller
// holds a common::ChargeFlushes scope, that flushes the charges with the
// queue files. 0, or the status to refuse with (nothing charged).
uint32_t CheckSmppServerAccount(const SmppServerSubmission& m, size_t parts,
                                SmppServerCharge& out);
// Gives back the charges of the parts from part on: they were not queued.
void ReturnSmppServerCharges(const SmppServerCharge& charge, size_t part);
// Writes one queue file for a message the checks allowed and charged; 0, or
// the status to refuse with.
uint32_t WriteSmppServerMessage(const SmppServerSubmission& m, const SmppServerCharge& charge,
                                std::string& message_id);

// The login of the message's account, from its submitter, against the rule
// of the web door. The bind matched the record's password (without regard
// to case, as the rule compares too).
bool MaySubmitReceipts(const SmppServerSubmission& m) {
  pradlo::SmsAccountRecord record;
  if (m.account.empty()) return false;
  if (pradlo::SMSLookUpUserOnce(m.account, record) != pradlo::Lookup::kFound) return false;
  return MayActForAnyAccount(record.UserName(), record.Password(), m.submitter,
                             pradlo::SMSIniGetSnapshot());
}

// ---- Long-message ids ----------------------------------------------------------

struct LongMessageKey {
  std::string account;  // upper case
  std::string recipient;
  uint32_t reference = 0;
  uint32_t count = 0;
  bool operator<(const LongMessageKey& o) const {
    return std::tie(account, recipient, reference, count) <
           std::tie(o.account, o.recipient, o.reference, o.count);
  }
};

struct LongMessageEntry {
  uint32_t id = 0;
  std::bitset<256> seen;
  uint32_t seen_count = 0;
  uint32_t last_tick = 0;
};

std::mutex g_long_lock;
std::map<LongMessageKey, LongMessageEntry>& LongMessages() {
  static auto* table = new std::map<LongMessageKey, LongMessageEntry>();
  return *table;
}
uint32_t g_long_pruned_tick = 0;

void PruneLongMessages(uint32_t now) {
  auto& table = LongMessages();
  const bool full = table.size() >= kMaxLongMessages;
  if (!full && now - g_long_pruned_tick < kLongMessagePruneMs) return;
  g_long_pruned_tick = now;
  const uint32_t idle = full ? kLongMessagePruneMs : kLongMessageIdleMs;
  for (auto it = table.begin(); it != table.end();) {
    it = now - it->second.last_tick >= idle ? table.erase(it) : std::next(it);
  }
  if (table.size() >= kMaxLongMessages) table.clear();
}

}  // namespace

unsigned int SMPPServerReceiveMessageCallback(const char* submitter, const char* account,
                                              const char* sender, const char* recipient,
                                              unsigned int pid, unsigned int dcs,
                                              const char* udh, const char* data,
                                              unsigned int msg_flags, int binary,
                                              const char* receipt_message_id, char* message_id,
                                              size_t message_id_size,
                                              const char* extra_parameters) {
  SmppServerSubmission m;
  static_cast<SmsMessage&>(m) = SmsMessageFromArguments(
      sender, recipient, pid, dcs, udh, data, msg_flags, binary, receipt_message_id,
      extra_parameters);
  m.submitter = Text(submitter);
  m.account = Text(account);
  std::string id;
  if (message_id != nullptr && message_id_size > 0) {
    id.assign(message_id, strnlen(message_id, message_id_size));
  }
  const uint32_t status = ReceiveSmppServerMessage(m, id);
  if (message_id != nullptr && message_id_size > 0) {
    const size_t n = std::min(id.size(), message_id_size - 1);
    id.copy(message_id, n);
    message_id[n] = '\0';
  }
  return status;
}

uint32_t ReceiveSmppServerMessage(const SmppServerSubmission& submitted,
                                  std::string& message_id) {
  // The account as its record spells it, whatever case the client bound
  // with: it names directories and goes into logs and files.
  SmppServerSubmission message = submitted;
  if (SmppAccountState* state = FindSmppAccountState(message.account)) {
    std::lock_guard<std::mutex> guard(state->lock);
    if (!state->name.empty()) message.account = state->name;
  }
  const GlobalSettings& settings = Settings();
  ServerSplitSettings split_settings;
  split_settings.concat_ref_16bit = settings.ConcatRef16Bit;
  split_settings.alt_long_text = settings.AltLongText;
  split_settings.long_text_dcs = settings.LongTextDCS;

  // A receipt reports on a message as the network's word: an ordinary
  // account naming another's message id (ids are sequential) would forge
  // its fate. Only a login that may act for any account files one.
  if ((message.MessageFlags & kFlagIsReceipt) != 0 && !MaySubmitReceipts(message)) {
    DebugLogF(kTag, "Message from %s refused: the account may not submit receipts",
              PrintableText(message.account).c_str());
    return kSmppStatusInvalidEsmClass;
  }
  // The links send a header as it is: one they could not send whole, or a
  // concatenation element no handset could join, is refused here as the web
  // submission refuses it.
  if (!IsWholeUdh(message.UDH)) {
    DebugLogF(kTag, "Message from %s refused: malformed user data header",
              PrintableText(message.account).c_str());
    return kSmppStatusInvalidLength;
  }
  ServerMessagePart whole{message.UDH, message.Data, message.DCS, message.Binary};
  const uint8_t reference = NeedsServerSplit(whole) ? NextTimeId() : 0;
  std::vector<ServerMessagePart> parts;
  switch (SplitServerMessage(whole, reference, split_settings, parts)) {
    case ServerSplitResult::Unchanged:
      return SubmitSMPPServerMessage(message, message_id);
    case ServerSplitResult::Split:
      break;
    case ServerSplitResult::NoRoomForData:
      DebugLogF(kTag, "Message from %s refused: its header leaves no room for data",
                PrintableText(message.account).c_str());
      return kSmppStatusInvalidLength;
    case ServerSplitResult::TooManySegments:
      DebugLogF(kTag, "Message from %s refused: too many segments",
                PrintableText(message.account).c_str());
      return kSmppStatusInvalidLength;
    case ServerSplitResult::BadHeader:
      DebugLogF(kTag, "Message from %s refused: malformed user data header",
                PrintableText(message.account).c_str());
      return kSmppStatusInvalidLength;
  }
  std::vector<SmppServerSubmission> segments;
  for (const ServerMessagePart& part : parts) {
    SmppServerSubmission segment = message;
    segment.UDH = part.udh;
    segment.Data = part.data;
    segment.DCS = part.dcs;
    segment.Binary = part.binary;
    if (const uint32_t status = CheckWidths(segment); status != kSmppStatusOk) {
      DebugLogF(kTag, "Message from %s refused with status 0x%02X: a field does not fit",
                PrintableText(message.account).c_str(), status);
      return status;
    }
    segments.push_back(std::move(segment));
  }
  // The whole message is checked against the account before its first part
  // is queued: a refusal part-way would leave parts sent and charged that the
  // client, told to try again, would send twice.
  // The charges are flushed with the queue files, before the answer.
  common::ChargeFlushes charges;
  SmppServerCharge charge;
  if (const uint32_t status = CheckSmppServerAccount(message, segments.size(), charge);
      status != kSmppStatusOk) {
    return status;
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    if (const uint32_t status = WriteSmppServerMessage(segments[i], charge, message_id);
        status != kSmppStatusOk) {
      ReturnSmppServerCharges(charge, i);
      return status;
    }
  }
  return kSmppStatusOk;
}

uint32_t SubmitSMPPServerMessage(const SmppServerSubmission& m, std::string& message_id) {
  if (const uint32_t status = CheckWidths(m); status != kSmppStatusOk) {
    DebugLogF(kTag, "Message from %s refused with status 0x%02X: a field does not fit",
              PrintableText(m.account).c_str(), status);
    return status;
  }
  common::ChargeFlushes charges;
  SmppServerCharge charge;
  if (const uint32_t status = CheckSmppServerAccount(m, 1, charge); status != kSmppStatusOk) {
    return status;
  }
  const uint32_t status = WriteSmppServerMessage(m, charge, message_id);
  if (status != kSmppStatusOk) ReturnSmppServerCharges(charge, 0);
  return status;
}

namespace {

uint32_t CheckSmppServerAccount(const SmppServerSubmission& m, size_t parts,
                                SmppServerCharge& out) {
  out = SmppServerCharge();
  const SmppServerExtras extras = ParseSmppServerExtras(m.Extra);
  out.route = extras.smsc_route;
  if (!extras.smsc_route.empty()) ValidateSMSCRoute(extras.smsc_route);
  if (m.account.empty()) return kSmppStatusOk;

  // A check before the pre-authorisation spares the accounting
  // application a message the quota refuses anyway; the parts are counted
  // and charged after it, as they are taken on.
  const uint32_t count = static_cast<uint32_t>(parts);
  std::string reason;
  uint32_t code = kSmppStatusOk;
  bool refused = !CheckMessageQuota(m.account, &reason, count, true);
  std::string route;
  if (!refused) {
    std::string reject;
    code = SMSAccountingPreAuth(kSendEvent, FieldsOf(m), count, extras.smsc_route, &route,
                                &out.charge, &out.user_data, &reject);
    refused = code != kSmppStatusOk;
  }
  if (!refused) {
    common::ChargeFlushes scope;
    common::ChargeFlushes& charges = *common::ChargeFlushes::Current();
    const size_t before = charges.charges();
    for (size_t i = 0; i < parts && !refused; ++i) {
      out.taken.push_back(charges.charges());
      refused = !TakeMessageCharge(m.account, &reason, 1, out.Cost());
    }
    if (refused) {
      charges.Undo(before);  // the parts taken before the one refused
      out.taken.clear();
    }
  }
  if (refused) {
    DebugLog(kTag, "User over quota");
    return code != kSmppStatusOk ? code : kSmppStatusThrottled;
  }
  if (!route.empty()) out.route = route;
  return kSmppStatusOk;
}

void ReturnSmppServerCharges(const SmppServerCharge& charge, size_t part) {
  common::ChargeFlushes* charges = common::ChargeFlushes::Current();
  if (charges != nullptr && part < charge.taken.size()) charges->Undo(charge.taken[part]);
}

uint32_t WriteSmppServerMessage(const SmppServerSubmission& m, const SmppServerCharge& charge,
                                std::string& message_id) {
  DebugLogF(kTag, "Message from %s (%s) to %s, %s", PrintableText(m.account).c_str(),
            PrintableText(m.submitter).c_str(), PrintableText(m.PhoneNumber).c_str(),
            m.Binary ? "binary" : "text");
  SmppServerExtras extras = ParseSmppServerExtras(m.Extra);
  extras.smsc_route = charge.route;
  const std::string& user_data = charge.user_data;

  SmppAccountState* state = m.account.empty() ? nullptr : FindSmppAccountState(m.account);
  std::string sender = m.Sender;
  NamedCounter* counter = nullptr;
  if (state != nullptr) {
    std::string forced;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      forced = state->forced_senders;
      counter = state->counter;
    }
    sender = ApplyForcedSender(sender, forced);
  }
  if (counter == nullptr && !m.account.empty()) counter = FindNamedCounter(m.account);

  // All segments of one message share a directory; other messages spread
  // by the account's running count.
  const GlobalSettings& settings = Settings();
  const uint32_t max_entries =
      settings.MaxQDirEntries == 0 ? kNoEntryLimit : settings.MaxQDirEntries;
  const ServerUdhInfo udh = ReadServerUdh(m.UDH);
  uint32_t sequence = 0;
  if (udh.concatenated) {
    sequence = udh.reference * max_entries;  // wraps alike for every segment
  } else if (counter != nullptr) {
    sequence = counter->smpp_server_sequence.fetch_add(1);
  }
  const std::string dir = GetQueueDirectory(
      extras.smsc_route, settings.SeparateUserQueues ? std::string_view(m.account) : "", sequence);

  const std::string text = QueueFileTextOf(m, sender, extras);
  // The part's credit and quota count, taken before, are flushed in the
  // same group flush as the file's commit: one wait before the answer. A
  // file that cannot be written has the caller give them back.
  std::string name;
  if (udh.concatenated) {
    const uint32_t id =
        LongMessageId(m.account, m.PhoneNumber, udh.reference, udh.count, udh.number);
    const std::string path = SarFileName(dir, SanitiseFileNamePart(m.PhoneNumber), id, udh.count,
                                         udh.number, "req");
    name = path.substr(dir.size());
    if (common::PublishQueueFile(dir, name, text) != plat::FileError::Ok) {
      DebugLogF(kTag, "Error %d writing queue file %s", errno, path.c_str());
      return kSmppStatusSystemError;
    }
  } else {
    std::string path;
    auto next_name = [&settings] {
      return UniqueFileName("", settings.MessageIDPrefix, NextUniqueId(), "req");
    };
    if (!common::PublishNewQueueFile(dir, text, next_name, path)) {
      DebugLogF(kTag, "Error %d writing a queue file in %s", errno, dir.c_str());
      return kSmppStatusSystemError;
    }
    name = path.substr(dir.size());
  }
  if (message_id.empty()) message_id = QueueFileMessageId(name);

  const char* kind = m.Binary ? "Binary" : "Text";
  LogSmsWeb(kind, name, m.PhoneNumber, m.submitter);
  if (!m.account.empty()) {
    SmsDetails details{m.Binary, m.PID, m.DCS, m.UDH, m.Data};
    LogUserSms(m.account, "SMSSubmit", m.PhoneNumber, m.submitter, name, kind, details, sender);
    AccountingEvent event;
    event.message_id = QueueFileMessageId(name);
    event.route = extras.smsc_route;
    event.route_charge = charge.charge;
    event.user_data = user_data;
    SMSAccountingCallback(kSendEvent, FieldsOf(m), event);
  }
  AddStatistic(kStatSmsSubmit, 1);
  AddStatistic(kStatSmsQSize, 1);

  if (state != nullptr) PaceSmppAccount(*state);
  return kSmppStatusOk;
}

}  // namespace

bool ValidateSMSCRoute(std::string_view route) {
  if (route.empty()) return false;
  if (IsAccountingRoute(route)) return true;
  DebugLogF("ValidateSMSCRoute", "Unknown smscRoute=%s", PrintableText(route).c_str());
  return false;
}

SmppServerExtras ParseSmppServerExtras(std::string_view extra) {
  SmppServerExtras out;
  size_t pos = 0;
  while (pos < extra.size()) {
    size_t end = extra.find(';', pos);
    if (end == std::string_view::npos) end = extra.size();
    std::string_view item = extra.substr(pos, end - pos);
    pos = end + 1;
    size_t start = 0;
    while (start < item.size() && (item[start] == ' ' || item[start] == '\t')) ++start;
    item.remove_prefix(start);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = item.substr(0, equals);
    const std::string value(item.substr(equals + 1));
    if (common::EqualsNoCase(name, "ServiceType")) {
      out.service_type = Cut(value, kMaxExtraText);
    } else if (common::EqualsNoCase(name, "RouteToLocalUser")) {
      out.local_user = Cut(value, kMaxExtraText);
    } else if (common::EqualsNoCase(name, "Validity")) {
      out.validity = Cut(value, kMaxExtraText);
    } else if (common::EqualsNoCase(name, "SMSCRouteInfo")) {
      out.smsc_route = Cut(value, kMaxExtraRoute);
    } else if (common::StartsWithNoCase(name, "SMPPOption_") && name.size() > 11) {
      const std::string option = common::OneLineValue(name.substr(11));
      if (pradlo::SMSIniGetProfileString("SMPPOptions", option).empty()) continue;
      std::string entry = "SMPPOption_" + option + "=" + common::OneLineValue(value);
      const size_t added = entry.size() + (out.options.empty() ? 0 : 2);
      if (out.options.size() + added > kMaxOptionsText) continue;
      if (!out.options.empty()) out.options += "; ";
      out.options += entry;
    }
  }
  return out;
}

uint32_t LongMessageId(std::string_view account, std::string_view recipient,
                       uint32_t reference, uint32_t count, uint32_t number) {
  if (count == 0 || number == 0 || number > count || count > kServerMaxSegments) {
    return NextUniqueId();  // not a part that could ever be joined
  }
  LongMessageKey key;
  key.account.assign(account);
  for (char& c : key.account) c = common::ToUpperChar(c);
  key.recipient.assign(recipient);
  key.reference = reference;
  key.count = count;

  const uint32_t now = plat::TickCount();
  std::lock_guard<std::mutex> guard(g_long_lock);
  PruneLongMessages(now);
  auto& table = LongMessages();
  auto it = table.find(key);
  if (it == table.end() || it->second.seen.test(number) ||
      now - it->second.last_tick >= kLongMessageIdleMs) {
    LongMessageEntry fresh;
    fresh.id = NextUniqueId();
    it = table.insert_or_assign(key, fresh).first;
  }
  LongMessageEntry& entry = it->second;
  entry.seen.set(number);
  ++entry.seen_count;
  entry.last_tick = now;
  const uint32_t id = entry.id;
  if (entry.seen_count >= count) table.erase(it);
  return id;
}

void ResetLongMessageIdsForTest() {
  std::lock_guard<std::mutex> guard(g_long_lock);
  LongMessages().clear();
  g_long_pruned_tick = 0;
}

}  // namespace gw
