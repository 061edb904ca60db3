// The stored message, its notifications and delivery reports to handsets.
#include "relay/delivery/phone_pass.h"

#include <cstdio>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/wap_push.h"
#include "common/wsp/wsp_codec.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/text_utils.h"
#include "relay/core/transaction_log.h"
#include "relay/mms/addresses.h"
#include "relay/mms/delivery_pdus.h"
#include "relay/net/listeners.h"
#include "relay/notify/ip_notify.h"
#include "relay/notify/push_handoff.h"
#include "relay/store/message_records.h"

namespace relay {
namespace {

constexpr char kTag[] = "DeliverMMSMessage";
// Section names of the recipient status lines, indexed by PhonePass: 0 is the status and 1 the
// version; 2 to 4 are kept only for recipients notified by SMS.
constexpr const char* kStatusSections[] = {"Recipient Status", "Recipient MMS Version", "NotifyID",
                                           "NotifyPDU", "NotifySubmitUser"};

// The store id up to its first '@', or all of it when there is none, because find gives npos and
// substr then keeps everything.
std::string StoreBase(const std::string& store_id) { return store_id.substr(0, store_id.find('@')); }

std::string StoredPath(const std::string& store_id, const char* extension) {
  return GetQuibDataDirectory() + StoreBase(store_id) + extension;
}

// The store id, qualified with "@host" only when it has no '@' and a host name is set: "ABC" with
// host "h" gives "ABC@h".
std::string MessageId(const DeliveryRequest& request) {
  std::string id = request.store_id;
  const std::string host = GetHostName();
  if (id.find('@') == std::string::npos && !host.empty()) id += "@" + host;
  return id;
}

// Uses the low nibble of the version byte as the minor number: 0x92 gives "1.2".
std::string VersionText(uint8_t version) {
  char text[8];
  std::snprintf(text, sizeof text, "1.%u", static_cast<unsigned>(version & 0x0F));
  return text;
}

// The recipient's MMS version: its user record's when it has one. (An
// empty store finds no record: no count of the users is asked first, which
// costs the store a query, or a read of the whole user file, per recipient.)
uint8_t RecipientVersion(const std::string& number, size_t lines) {
  const RelaySettings& s = Settings();
  uint8_t version = s.DefaultMMSVersion;
  if (lines < 100 && !s.DisableMMSDirectDelivery) {
    quibdll::MmsUserRecord record;
    if (quibdll::QuibFindUserRecord(number, record) &&
        record.bytes[quibdll::MmsUserRecord::kVersionMarker] == 0xCE) {
      const uint8_t v = record.bytes[quibdll::MmsUserRecord::kVersion];
      if (v >= 0x90 && v <= 0x93) version = v;
    }
  }
  return version;
}

// The To and Cc fields of the stored message: fewer than 10 counted lines.
std::vector<ListedRecipient> ListedRecipients(const DeliveryCall& call, bool local) {
  std::vector<ListedRecipient> out;
  // Ten or more counted lines give an empty list, so the stored header then carries no To or Cc
  // fields.
  if (call.counted >= 10) return out;
  std::vector<ParsedLine> lines;
  for (const std::string& line : call.request.recipients) {
    if (line.empty()) continue;
    ParsedLine p = ParseRecipientLine(line);
    if (p.kind == RecipientKind::kBcc || p.address.empty()) continue;
    lines.push_back(std::move(p));
  }
  // Of addresses that repeat (compared without case), only the last occurrence is listed, with
  // that line's kind.
  for (size_t i = 0; i < lines.size(); ++i) {
    bool later = false;
    for (size_t j = i + 1; j < lines.size() && !later; ++j) {
      later = common::EqualsNoCase(lines[i].address, lines[j].address);
    }
    if (later) continue;
    std::string address = lines[i].address;
    if (local) address = LocalNumberText(address, "recipient");
    const size_t at = common::FindNoCase(address, "/TYPE=");
    // WAPP, SMSP and SMS:: classes are shown as PLMN. A VASP address containing '@' loses its
    // suffix and the six characters before it, while one without '@' becomes PLMN.
    if (at != common::kNone) {
      std::string_view cls = std::string_view(address).substr(at);
      if (common::StartsWithNoCase(cls, "WAPP") || common::StartsWithNoCase(cls, "SMSP") ||
          common::StartsWithNoCase(cls, "SMS::")) {
        address = address.substr(0, at) + "PLMN";
      } else if (common::StartsWithNoCase(cls, "VASP")) {
        address = address.find('@') != std::string::npos ? address.substr(0, at - 6)
                                                         : address.substr(0, at) + "PLMN";
      }
    }
    const RecipientKind k = lines[i].kind;
    // The first field is true for every kind except Cc and DisplayCc, so unprefixed lines are
    // listed as To.
    out.push_back({k != RecipientKind::kCc && k != RecipientKind::kDisplayCc, address});
  }
  return out;
}

// Hands a push to one handset and logs it; the files written.
PushHandOffResult HandOff(const DeliveryCall& call, common::QueueFileBatch& batch, const std::string& hex,
                          const std::string& number, const std::string& recipient, size_t position,
                          bool with_message_id, const char* event, const std::string& log_id) {
  const DeliveryRequest& r = call.request;
  PushHandOff push;
  push.hex = hex;
  push.number = number;
  push.recipient = recipient;
  push.position = static_cast<uint32_t>(position);
  // Notifications pass the store id. DeliveryReportPass passes false, and its charge then uses the
  // request's message_id instead.
  if (with_message_id) push.message_id = r.store_id;
  push.submitter_text = r.submitter_text;
  push.sms_sender = r.sms_sender;
  push.sender_account = r.sender_account;
  push.extra_args = r.extra_args;
  PushHandOffResult result = HandOffWapPush(push, &batch);
  const std::string& who = r.sender_account.empty() ? r.sender_address : r.sender_account;
  for (const std::string& file : result.files) {
    LogQuibTransaction(event, r.origin_text, who, number,
                       log_id, result.way == PushWay::kJob ? std::string() : file,
                       static_cast<uint32_t>(r.pdu.size()));
  }
  if (!result.ok) {
    DebugLogF(kTag, "Push to %s not handed off", common::PrintableText(number).c_str());
  } else {
    AccountingStep(call, number, with_message_id ? std::string_view(r.store_id)
                                                 : std::string_view(r.message_id));
  }
  return result;
}

// True, with the parsed line, when line names a handset recipient of this
// relay: not blank, not display-only, of class PLMN.
bool IsPhoneRecipient(const std::string& line, ParsedLine& p) {
  // A blank line leaves p untouched; for the other lines p is filled even when the result is
  // false.
  if (line.empty()) return false;
  p = ParseRecipientLine(line);
  if (p.kind == RecipientKind::kDisplayTo || p.kind == RecipientKind::kDisplayCc) return false;
  return common::FindNoCase(p.address, "/TYPE=PLMN") != common::kNone;
}

}  // namespace

bool LocalNumbering(const DeliveryRequest& request) {
  const RelaySettings& s = Settings();
  if (!s.MSISDNHeaderConvertToLocalNumber || s.MSISDNHeaderDefaultCountryCode.empty()) return false;
  const AddressSettings numbering = NumberingSettings();
  if (!IsLocalPrefixNumber(request.sender_account, numbering)) return false;
  for (const std::string& line : request.recipients) {
    if (line.empty()) continue;
    const ParsedLine p = ParseRecipientLine(line);
    if (p.kind == RecipientKind::kDisplayTo || p.kind == RecipientKind::kDisplayCc) continue;
    // One non-PLMN recipient, or one not of the home country, turns local numbering off for the
    // whole message; blank and display-only lines do not count.
    if (common::FindNoCase(p.address, "/TYPE=PLMN") == common::kNone ||
        !IsLocalPrefixNumber(p.bare, numbering)) {
      return false;
    }
  }
  return true;
}

std::string LocalNumberText(std::string_view number, const char* what) {
  std::string local = ReplaceLocalPrefix(number, NumberingSettings());
  // Logs only when the conversion changed the text.
  if (local != number) {
    DebugLogF("ThreadProcessConnection", "Converted %s to local number %s", what,
              common::PrintableText(local).c_str());
  }
  return local;
}

std::string HandsetSenderText(const DeliveryRequest& request, bool local) {
  if (!local) return SenderText(request);
  return WithPlmnType(LocalNumberText(request.sender_account, "sender"));
}

std::string WithPlmnType(std::string address) {
  // An address containing '@' or already carrying a /TYPE= suffix is kept as it is: "+4477" gives
  // "+4477/TYPE=PLMN", while "a@b" stays "a@b".
  if (!address.empty() && address.find('@') == std::string::npos &&
      common::FindNoCase(address, "/TYPE=") == common::kNone) {
    address += "/TYPE=PLMN";
  }
  return address;
}

std::string SenderText(const DeliveryRequest& request) {
  return WithPlmnType(request.sender_address.empty() ? request.sender_account : request.sender_address);
}

std::string MessageRecordOf(const DeliveryRequest& r, const std::vector<pradlo::IniEntry>& status) {
  std::vector<uint8_t> report;
  const bool wants_report = common::FindMmsHeader(r.pdu, 0x86, report) && report.size() == 2 &&
                            report[1] == 0x80;
  std::string subject = SubjectText(r.pdu);
  // Falls back to the translated phrase when the PDU has no subject.
  if (subject.empty()) subject = TranslateTextMultimediaMessage();
  return MessageRecordText(r.sender_address.empty() ? r.sender_account : r.sender_address, subject,
                           r.message_id, ApplicIdText(r.pdu, 0xB8), ApplicIdText(r.pdu, 0xB7),
                           wants_report, status);
}

std::string NotificationPushHex(std::span<const uint8_t> notification, std::string_view url,
                                uint8_t transaction_id) {
  const bool text_type = Settings().Nokia3510Compatible;
  size_t head_hex = 0;
  // Built once with an empty PDU only to learn head_hex, the hex length of the fixed head. Half of
  // it, in bytes, is taken off kMaxPushDatagram: a 60-character head leaves kMaxPushDatagram - 30
  // bytes for the notification.
  common::MmsNotificationPushHex(transaction_id, text_type, {}, head_hex);
  const std::vector<uint8_t> pdu = NotificationWithLocation(notification, url, kMaxPushDatagram - head_hex / 2);
  size_t offset = 0;
  return common::MmsNotificationPushHex(transaction_id, text_type, pdu, offset);
}

bool PhonePass(DeliveryCall& call, common::QueueFileBatch& batch) {
  DeliveryRequest& r = call.request;
  const RelaySettings& s = Settings();
  const std::string base = StoreBase(r.store_id);
  const std::string data = GetQuibDataDirectory();
  // The first 12 characters of the base name give the subdirectory and the rest give the file
  // name: "ABCDEFGHIJKLMNOP" gives directory ABCDEFGHIJKL and name MNOP.
  const std::string dir = data + base.substr(0, 12);
  const std::string name = base.substr(12);

  StoredHeaderInput header;
  header.message_number = r.message_number;
  header.transaction_id = !s.DisableTransactionID;
  header.default_version = s.DefaultMMSVersion;
  header.message_id = MessageId(r);
  const bool local = LocalNumbering(r);
  header.sender = HandsetSenderText(r, local);
  header.now = plat::NowEpochSeconds();
  header.recipients = ListedRecipients(call, local);
  header.read_reply = s.EnableReadReceipt;
  std::vector<uint8_t> stored = BuildStoredHeader(r.pdu, header);
  const size_t body = MmsBodyOffset(r.pdu);
  // The PDU body is appended after the rebuilt header; when no body offset is found, the stored
  // copy is the header alone.
  if (body != std::string::npos) stored.insert(stored.end(), r.pdu.begin() + body, r.pdu.end());

  NotificationInput note;
  note.message_number = r.message_number;
  note.compact_url = s.CompactMMSURL;
  // ShortMMSNotification drops both sender and subject, and each one can also be dropped on its
  // own.
  if (!s.ShortMMSNotification && !s.MMSNotificationNoSender) note.sender = header.sender;
  note.with_subject = !s.ShortMMSNotification && !s.MMSNotificationNoSubject;
  note.stored_size = static_cast<uint32_t>(stored.size());
  note.convert_images = s.ConvertImages;
  note.header_max_size = s.MMSNotificationHeaderMaxSize;
  // One notification per version 0x90..0x93, built the first time a recipient of that version
  // needs it and reused for the others.
  std::vector<uint8_t> notifications[4];
  // One transaction id serves every notification of this message.
  const uint8_t reference = common::NextTimeId();
  const AddressSettings numbering = NumberingSettings();

  // Every recipient's notification and status lines first: the lines go
  // into the sidecar with [Message], so they are durable with the message,
  // before any notification leaves (the retry resends one whose files are
  // lost), and no fetch can find its recipient missing.
  struct Notified {
    std::string number;  // normalised, the push's target
    std::string bare;    // as the line gave it, the status key
    size_t position;
    std::string hex;
  };
  std::vector<Notified> notified;
  std::vector<pradlo::IniEntry> status;
  size_t position = 0;
  for (const std::string& line : r.recipients) {
    // position counts every line, skipped ones included, so position - 1 is the line's index in
    // recipients.
    ++position;
    ParsedLine p;
    if (!IsPhoneRecipient(line, p)) continue;
    std::string number = p.bare;
    // Only the normalised copy is the push target; p.bare stays the status key that fetches look
    // up.
    NormalizePhoneNumber(r.sender_account, number, numbering);
    const uint8_t version = RecipientVersion(number, r.recipients.size());
    status.push_back({kStatusSections[0], p.bare, "Pending"});
    status.push_back({kStatusSections[1], p.bare, VersionText(version)});

    std::vector<uint8_t>& notification = notifications[version - 0x90];
    if (notification.empty()) notification = BuildNotification(r.pdu, version, note);
    std::string hex = NotificationPushHex(
        notification, StoredMessageUrl(call.host, WebUrlPort(), base, p.bare, s.CompactMMSURL), reference);
    // SMS is used when neither a push proxy gateway URL nor an IP notification URL for the number
    // is set. Only then are the reference, the hex and, for a VASP sender, its account stored for
    // resending.
    const bool by_sms = pradlo::GetWapPpgUrl().empty() && !pradlo::GetIpNotifyUrl(number, nullptr);
    if (by_sms) {
      status.push_back({kStatusSections[2], p.bare, std::to_string(reference)});
      status.push_back({kStatusSections[3], p.bare, hex});
      if (IsVaspAccount(r.sender_account)) {
        status.push_back({kStatusSections[4], p.bare, r.sender_account});
      }
    }
    notified.push_back({std::move(number), p.bare, position - 1, std::move(hex)});
  }

  const std::string record = MessageRecordOf(r, status);
  // The .MMS goes first; when it cannot be placed, nothing is committed and no push leaves.
  if (batch.Place(dir, name + ".MMS",
                  std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size())) !=
      plat::FileError::Ok) {
    std::fprintf(stderr, "Error creating file %s\r\n", (dir + name + ".MMS").c_str());
    call.write_failed = true;
    return false;
  }
  // The .INI carries [Message] and all the status lines. Commit makes both files durable together,
  // and a failed commit counts as a write failure.
  if (batch.Place(dir, name + ".INI", record) != plat::FileError::Ok || !batch.Commit()) {
    std::fprintf(stderr, "Error creating file %s\r\n", (dir + name + ".INI").c_str());
    call.write_failed = true;
    return false;
  }
  // Set only after the commit and before any push.
  call.recorded = true;
  for (const Notified& n : notified) {
    // A push that fails is logged inside HandOff and not charged; the pass still returns true.
    HandOff(call, batch, n.hex, n.number, n.bare, n.position, true, "MMSIN", r.store_id);
  }
  return true;
}

// For each phone recipient, builds an m-delivery-ind addressed to the message's sender, each with
// its own transaction id, and hands it off. Failed hand-offs do not change the result.
bool DeliveryReportPass(DeliveryCall& call, common::QueueFileBatch& batch) {
  DeliveryRequest& r = call.request;
  const RelaySettings& s = Settings();
  const AddressSettings numbering = NumberingSettings();
  std::string message_id = r.message_id.empty() ? MessageId(r) : r.message_id;
  std::string log_id = message_id;
  const size_t at = log_id.find('@');
  // The log id drops "@host" only when the part after '@' names this host (compared without case),
  // and it is then cut to 500 characters.
  if (at != std::string::npos && common::EqualsNoCase(log_id.substr(at + 1), GetHostName())) {
    log_id.erase(at);
  }
  if (log_id.size() > 500) log_id.resize(500);
  size_t position = 0;
  for (const std::string& line : r.recipients) {
    ++position;
    ParsedLine p;
    if (!IsPhoneRecipient(line, p)) continue;
    const uint8_t reference = common::NextTimeId();
    std::string number = p.bare;
    NormalizePhoneNumber(r.sender_account, number, numbering);
    // Passing 0 lines always meets RecipientVersion's line limit, so each recipient's user record
    // is looked up unless direct delivery is disabled.
    const uint8_t version = RecipientVersion(number, 0);
    const std::string to = WithPlmnType(r.sender_address);
    const std::vector<uint8_t> pdu =
        BuildDeliveryInd(r.pdu, version, message_id, to, plat::NowEpochSeconds());
    size_t offset = 0;
    const std::string hex =
        common::MmsNotificationPushHex(reference, s.Nokia3510Compatible, pdu, offset);
    HandOff(call, batch, hex, number, p.bare, position - 1, false, "MMSIN-DeliveryReport", log_id);
  }
  return true;
}

void AppendStatusSections(const DeliveryCall& call) {
  // With no status lines nothing is written. Otherwise all lines go in one IniAddMissingValues
  // call, and a failure is only logged.
  if (call.status.empty()) return;
  const std::string path = StoredPath(call.request.store_id, ".INI");
  // One locked edit for the whole call: a key already there (a handset
  // that fetched first) keeps its value.
  std::vector<pradlo::IniEntry> entries;
  entries.reserve(call.status.size());
  for (const DeliveryCall::StatusLine& line : call.status) {
    entries.push_back({line.section, line.key, line.value});
  }
  if (!pradlo::IniAddMissingValues(path, entries)) {
    DebugLogF(kTag, "Error writing the recipient status sections to %s", path.c_str());
  }
}

}  // namespace relay
