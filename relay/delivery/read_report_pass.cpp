// Read reports to handsets; see read_report_pass.h.
#include "relay/delivery/read_report_pass.h"

#include <cctype>
#include <cstdio>

#include "common/strings/dates.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/wap_push.h"
#include "common/wsp/wsp_codec.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/transaction_log.h"
#include "relay/core/unique_names.h"
#include "relay/delivery/push_only_pass.h"
#include "relay/mms/addresses.h"
#include "relay/mms/delivery_pdus.h"
#include "relay/net/listeners.h"
#include "relay/notify/push_handoff.h"
#include "relay/routing/numbering.h"
#include "relay/store/message_records.h"

namespace relay {
namespace {

constexpr char kTag[] = "DeliverMMSMessage";
// Report ids longer than this are cut to 499 characters rather than rejected.
constexpr size_t kMaxReportId = 499;
// The two header codes that ApplicIdText reads from the report for a stored notice's record: the
// reply code fills the record's sender id and this one fills its recipient id.
constexpr uint8_t kApplicId = 0xB7;
constexpr uint8_t kReplyApplicId = 0xB8;

// The report's Message-ID text, when the field is longer than 2 octets.
std::string ReportMessageId(std::span<const uint8_t> report) {
  std::vector<uint8_t> value;
  // A missing field, or one of two octets or fewer, gives an empty id. Otherwise the text starts
  // at the second octet and stops at the first zero or at the end, so a four-octet value ending in
  // zero yields its middle two characters.
  if (!common::FindMmsHeader(report, 0x8B, value) || value.size() <= 2) return {};
  std::string text;
  for (size_t i = 1; i < value.size() && value[i] != 0; ++i) text += static_cast<char>(value[i]);
  if (text.size() > kMaxReportId) text.resize(kMaxReportId);
  return text;
}

// The settings default holds unless the user record for number has the expected marker octet and a
// stored version from 0x90 to 0x93; a stored version outside that range also falls back to the
// default.
uint8_t UserVersion(const std::string& number) {
  uint8_t version = Settings().DefaultMMSVersion;
  quibdll::MmsUserRecord record;
  if (quibdll::QuibFindUserRecord(number, record) &&
      record.bytes[quibdll::MmsUserRecord::kVersionMarker] == 0xCE) {
    const uint8_t v = record.bytes[quibdll::MmsUserRecord::kVersion];
    if (v >= 0x90 && v <= 0x93) version = v;
  }
  return version;
}

std::string Hex(const std::vector<uint8_t>& octets) { return common::PushHex(octets); }

}  // namespace

std::string ReportedSidecar(std::string_view message_id) {
  // Everything before the first "@" (all of it when there is none) must pass IsStoreId, so only
  // ids in the store's own form become a path under the data directory.
  const std::string_view base = message_id.substr(0, message_id.find('@'));
  if (!IsStoreId(base)) return {};
  return GetQuibDataDirectory() + std::string(base) + ".INI";
}

bool ReadReportPass(DeliveryCall& call) {
  DeliveryRequest& r = call.request;
  const RelaySettings& s = Settings();
  const AddressSettings numbering = NumberingSettings();
  const std::string host = GetHostName();
  std::string report_id = ReportMessageId(r.pdu);
  const size_t at = report_id.find('@');
  // The sidecar is looked up from the id as received; ReportedSidecar drops any "@" part itself,
  // so stripping the host below does not change it.
  const std::string sidecar = ReportedSidecar(report_id);
  if (at != std::string::npos && common::EqualsNoCase(report_id.substr(at + 1), host)) {
    report_id.erase(at);
  }
  std::string reported_subject;
  // With no store-id form no file is read and the subject stays empty; a subject that is read is
  // cut to 1023 characters.
  if (!sidecar.empty()) {
    reported_subject = pradlo::IniGetString(sidecar, "Message", "Subject").substr(0, 1023);
  }
  const bool local = LocalNumbering(r);
  const std::string sender = HandsetSenderText(r, local);
  const std::string& who = r.sender_account.empty() ? r.sender_address : r.sender_account;
  // Reports that arrived by e-mail log under the stored copy's id; all others log under the report
  // id derived above.
  const std::string log_id = r.from_email ? r.store_id : report_id;
  // position counts every line, skipped ones too, so position - 1 stays the line's index in
  // r.recipients for the hand-off.
  size_t position = 0;
  for (const std::string& line : r.recipients) {
    ++position;
    if (line.empty()) continue;
    const ParsedLine p = ParseRecipientLine(line);
    // Display-only To and Cc lines, and addresses without /TYPE=PLMN in any case, get no report.
    if (p.kind == RecipientKind::kDisplayTo || p.kind == RecipientKind::kDisplayCc) continue;
    if (common::FindNoCase(p.address, "/TYPE=PLMN") == common::kNone) continue;
    // A fresh id for each recipient; printed as two upper-case hex digits, it leads the push hex
    // in both branches.
    const uint8_t transaction_id = common::NextTimeId();
    std::string number = p.bare;
    NormalizePhoneNumber(r.sender_account, number, numbering);
    const uint8_t version = UserVersion(number);
    // The To text is in local form under local numbering, while the hand-off and accounting still
    // use the normalized number.
    const std::string to = WithPlmnType(local ? LocalNumberText(number, "recipient") : number);
    const int64_t now = plat::NowEpochSeconds();
    std::string hex;
    char id_hex[4];
    std::snprintf(id_hex, sizeof id_hex, "%02X", transaction_id);
    // Any version above 0x90 gets the m-read-orig-ind directly behind the fixed push prefix; 0x90
    // and below get a stored notice announced by a notification.
    if (version > 0x90) {
      hex = std::string(id_hex) + "0603BEAF84" +
            Hex(BuildReadOrigInd(r.pdu, version, to, sender, now));
    } else {
      // The notice is a stored message of its own, with its own sidecar, so
      // its retrieval and retries find what they need.
      const uint32_t n = NextRandomId();
      const plat::LocalTime t = plat::GetLocalTime();
      char dir_part[32], name[16];
      // The notice id takes the yyyymmdd/hh/ plus eight-hex-digit form that ReportedSidecar
      // accepts; for n = 0x1A the name is 0000001A in the current hour's directory.
      std::snprintf(dir_part, sizeof dir_part, "%04d%02d%02d/%02d/", t.year, t.month, t.day, t.hour);
      std::snprintf(name, sizeof name, "%08X", n);
      const std::string dir = GetQuibDataDirectory() + dir_part;
      const std::string notice_id = std::string(dir_part) + name;
      plat::CreateDirectoryPath(dir);
      ReadNoticeInput input;
      input.version = version;
      // "@host" is appended only when a host name is known.
      input.message_id = host.empty() ? notice_id : notice_id + "@" + host;
      input.sender = sender;
      input.to = to;
      input.subject = reported_subject;
      input.when_text = common::FormatLocalDate() + " @ " + common::FormatLocalTime();
      input.now = now;
      const std::vector<uint8_t> notice = BuildReadNotice(r.pdu, input);
      const std::string path = dir + name + ".MMS";
      // If the .MMS cannot be written, this recipient gets nothing: no sidecar, push, log line or
      // accounting.
      if (plat::PublishFile(dir, std::string(name) + ".MMS",
                            std::string_view(reinterpret_cast<const char*>(notice.data()),
                                             notice.size())) != plat::FileError::Ok) {
        std::fprintf(stderr, "Error creating file %s\r\n", path.c_str());
        continue;
      }
      // The notice's sidecar in one write, its recipient's lines with it.
      const std::string record = MessageRecordText(
          r.sender_address.empty() ? r.sender_account : r.sender_address,
          "Read: " + reported_subject, r.message_id, ApplicIdText(r.pdu, kReplyApplicId),
          ApplicIdText(r.pdu, kApplicId), false,
          {{"Recipient Status", p.bare, "Pending"}, {"Recipient MMS Version", p.bare, "1.0"}});
      // A failed sidecar write is only reported; the notification is still pushed.
      if (plat::PublishFile(dir, std::string(name) + ".INI", record) != plat::FileError::Ok) {
        std::fprintf(stderr, "Error creating file %s%s.INI\r\n", dir.c_str(), name);
      }
      NotificationInput note;
      note.message_number = n;
      note.compact_url = s.CompactMMSURL;
      // ShortMMSNotification drops both sender and subject, while each of the two No settings
      // drops only its own field.
      if (!s.ShortMMSNotification && !s.MMSNotificationNoSender) note.sender = sender;
      note.with_subject = !s.ShortMMSNotification && !s.MMSNotificationNoSubject;
      // The retrieval URL names the notice id and the recipient's bare address, and the
      // transaction id goes into the push.
      hex = NotificationPushHex(BuildNotification(ReadNoticeFields(r.pdu), version, note),
                                StoredMessageUrl(call.host, WebUrlPort(), notice_id, p.bare, s.CompactMMSURL),
                                transaction_id);
    }
    const PushHandOffResult result =
        HandOffWapPush(HandOffFor(r, hex, number, p.bare, position - 1));
    // Every file the hand-off reports is logged, even when the hand-off failed; job hand-offs log
    // an empty file name.
    for (const std::string& file : result.files) {
      LogQuibTransaction("MMSIN-ReadReport", r.origin_text, who, number, log_id,
                         result.way == PushWay::kJob ? std::string() : file,
                         static_cast<uint32_t>(r.pdu.size()));
    }
    // A recipient whose push was not handed off is not accounted.
    if (!result.ok) {
      DebugLogF(kTag, "Read report to %s not handed off", common::PrintableText(number).c_str());
      continue;
    }
    AccountingStep(call, number, r.message_id);
  }
  // A recipient's failure never fails the pass.
  return true;
}

}  // namespace relay
